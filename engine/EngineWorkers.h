#pragma once

// The engine's worker threads and the one way work leaves the GUI thread and comes back to it.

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

// Screenshots run one at a time; text recognition (and storing the frame it read) one at a time
// beside them, so a slow reading never holds up the next screenshot; transcription one at a time;
// store calls and notices two at a time, so a long purge leaves room for a search. Results continue
// on the thread that owns this object.
class EngineWorkers final : public QObject {
    Q_OBJECT

public:
    EngineWorkers() {
        m_capture.setMaxThreadCount(1);
        m_recognition.setMaxThreadCount(1);
        m_audio.setMaxThreadCount(1);
        m_store.setMaxThreadCount(2);
    }
    ~EngineWorkers() override { waitForDone(); }

    QThreadPool& capture() { return m_capture; }
    QThreadPool& recognition() { return m_recognition; }
    QThreadPool& audio() { return m_audio; }
    QThreadPool& store() { return m_store; }

    // Blocks until every job has left its worker; results already posted are not run.
    void waitForDone() {
        m_capture.waitForDone();
        m_recognition.waitForDone();
        m_audio.waitForDone();
        m_store.waitForDone();
    }

    // Jobs started whose `done` has not run yet.
    int jobsInFlight() const { return m_jobsInFlight; }

    // Runs `work` on `pool`, then `done` on this object's thread with the result or the exception,
    // unless this object has gone. Counts as work in flight until `done` has run.
    template <typename Result, typename Work, typename Done> void run(QThreadPool& pool, Work work, Done done);

signals:
    // A job's `done` has run.
    void settled();

private:
    int m_jobsInFlight = 0;
    QThreadPool m_capture;
    QThreadPool m_recognition;
    QThreadPool m_audio;
    QThreadPool m_store;
};

template <typename Result, typename Work, typename Done>
void EngineWorkers::run(QThreadPool& pool, Work work, Done done) {
    ++m_jobsInFlight;
    // The owner waits for every pool before it lets go of the services, so `target` is alive
    // whenever a job posts its result; the QPointer drops results that arrive after it went.
    EngineWorkers* target = this;
    QPointer<EngineWorkers> self(this);
    pool.start([target, self, work = std::move(work), done = std::move(done)]() mutable {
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
            target,
            [self, done = std::move(done), outcome]() mutable {
                if (!self)
                    return;
                --self->m_jobsInFlight;
                done(std::move(*outcome));
                emit self->settled();
            },
            Qt::QueuedConnection);
    });
}

} // namespace pastframe
