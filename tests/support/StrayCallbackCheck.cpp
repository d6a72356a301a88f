#include "tests/support/TestCallbacks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

// Swallows the queued calls meant for the application object or the main thread's QThread, the
// contexts Qt gives a callback posted without one of its own, and counts them.
class QueuedCallSink final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MetaCall || (watched != QCoreApplication::instance() && watched != m_mainThread))
            return false;
        ++m_count;
        return true;
    }

    int count() const { return m_count; }

private:
    QObject* const m_mainThread = QThread::currentThread();
    int m_count = 0;
};

class StrayCallbackCheck final : public ::testing::EmptyTestEventListener {
public:
    // gtest calls the end of a test on its listeners in reverse order, so this runs before the
    // printer reports the test and a failure added here is reported as the test's own.
    void OnTestEnd(const ::testing::TestInfo&) override {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application || QThread::currentThread() != application->thread())
            return;
        QueuedCallSink sink;
        application->installEventFilter(&sink);
        QCoreApplication::sendPostedEvents(application, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(QThread::currentThread(), QEvent::MetaCall);
        application->removeEventFilter(&sink);
        if (sink.count() > 0)
            ADD_FAILURE() << sink.count()
                          << " callback(s) posted without a context of the test's own were still queued when the "
                             "test ended; they were dropped unrun. Post them through TestCallbacks, or give them a "
                             "context object that ends with the locals they use.";
    }
};

} // namespace

void installStrayCallbackCheck() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StrayCallbackCheck);
}

} // namespace pastframe::testing
