#pragma once

// The one way work leaves the GUI thread and comes back to it: a job on a thread pool whose
// outcome is handed to a function on the thread of an object that asked for it.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace pastframe {

// What a worker job produced: its value, or the exception it threw.
template <typename Result> struct WorkOutcome {
    std::optional<Result> value;
    std::exception_ptr error;
};

// Runs `work` on `pool`, then `done` on `context`'s thread with the value or the exception, unless
// `context` has gone by then. `pool` must have waited for its jobs before `context` is destroyed:
// a QThreadPool member of `context` does (members go before the QObject itself), as does a pool
// that the owner of `context` waits for first. Jobs of a higher `priority` leave the pool's queue
// first, as QThreadPool::start's.
template <typename Result, typename Work, typename Done>
void runWorkerJob(QThreadPool& pool, QObject* context, Work work, Done done, int priority = 0) {
    QPointer<QObject> alive(context);
    pool.start(
        [context, alive, work = std::move(work), done = std::move(done)]() mutable {
            auto outcome = std::make_shared<WorkOutcome<Result>>();
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                    work();
                    outcome->value.emplace();
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                context,
                [alive, done = std::move(done), outcome]() mutable {
                    if (alive)
                        done(std::move(*outcome));
                },
                Qt::QueuedConnection);
        },
        priority);
}

} // namespace pastframe
