#include "engine/WorkerJob.h"
#include "tests/support/EventLoopWait.h"

#include <QSemaphore>
#include <QStringList>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::pumpUntil;

// Icons for what is on screen go before colours for history that may be shown later: a job queued
// behind others with a higher priority leaves the queue first, and its outcome comes back first.
TEST(WorkerJob, AJobOfHigherPriorityLeavesTheQueueFirst) {
    QObject context;
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore started;
    QSemaphore release;
    QStringList finished;
    const auto record = [&finished](QString name) {
        return [&finished, name](WorkOutcome<int> outcome) {
            ASSERT_FALSE(outcome.error);
            finished << name;
        };
    };
    runWorkerJob<int>(
        pool, &context,
        [&] {
            started.release();
            release.acquire();
            return 0;
        },
        record(QStringLiteral("busy")));
    started.acquire(); // the one thread is taken: what follows waits in the queue
    runWorkerJob<int>(
        pool, &context, [] { return 1; }, record(QStringLiteral("low")), -1);
    runWorkerJob<int>(
        pool, &context, [] { return 2; }, record(QStringLiteral("normal")));
    runWorkerJob<int>(
        pool, &context, [] { return 3; }, record(QStringLiteral("high")), 1);
    release.release();

    ASSERT_TRUE(pumpUntil([&] { return finished.size() == 4; }));
    EXPECT_EQ(finished.join(u' ').toStdString(), "busy high normal low");
    pool.waitForDone();
}
