#pragma once

// The engine's worker threads; their jobs leave the GUI thread and come back to it as every job
// of the program does (WorkerJob.h).

#include "engine/WorkerJob.h"

#include <QObject>
#include <QThreadPool>

namespace pastframe {

// Screenshots run one at a time; text recognition (and storing the frame it read) one at a time
// beside them, so a slow reading never holds up the next screenshot; transcription one at a time;
// store calls two at a time, so a long purge leaves room for a search; notices one at a time, in
// the order given, so that a later one takes the place of the one before it on the desktop, never
// the other way round. Results continue on the thread that owns this object.
class EngineWorkers final : public QObject {
    Q_OBJECT

public:
    EngineWorkers() {
        m_capture.setMaxThreadCount(1);
        m_recognition.setMaxThreadCount(1);
        m_audio.setMaxThreadCount(1);
        m_store.setMaxThreadCount(2);
        m_notices.setMaxThreadCount(1);
    }
    ~EngineWorkers() override { waitForDone(); }

    QThreadPool& capture() { return m_capture; }
    QThreadPool& recognition() { return m_recognition; }
    QThreadPool& audio() { return m_audio; }
    QThreadPool& store() { return m_store; }
    QThreadPool& notices() { return m_notices; }

    // Blocks until every job has left its worker; results already posted are not run.
    void waitForDone() {
        m_capture.waitForDone();
        m_recognition.waitForDone();
        m_audio.waitForDone();
        m_store.waitForDone();
        m_notices.waitForDone();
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
    QThreadPool m_notices;
};

template <typename Result, typename Work, typename Done>
void EngineWorkers::run(QThreadPool& pool, Work work, Done done) {
    ++m_jobsInFlight;
    // The owner waits for every pool before it lets go of the services, so this object is alive
    // whenever a job posts its result; results that arrive after it went are dropped.
    runWorkerJob<Result>(pool, this, std::move(work),
                         [this, done = std::move(done)](WorkOutcome<Result> outcome) mutable {
                             --m_jobsInFlight;
                             done(std::move(outcome));
                             emit settled();
                         });
}

} // namespace pastframe
