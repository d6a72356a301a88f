#pragma once

// Worker-thread plumbing shared by the engine's source files.

#include "engine/Error.h"
#include "engine/OstrelModel.h"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <exception>
#include <optional>
#include <type_traits>

namespace pastframe {

// Lets the audio capturers hand chunks to the engine from their own threads without keeping the
// engine alive: the engine detaches the inbox when it goes, and later chunks are dropped.
class OstrelModel::ChunkInbox {
public:
    explicit ChunkInbox(OstrelModel* engine, std::shared_ptr<std::atomic<int>> inFlight)
        : m_engine(engine), m_inFlight(std::move(inFlight)) {}

    void deliver(AudioChunkPayload payload) {
        QMutexLocker lock(&m_mutex);
        if (!m_engine)
            return;
        m_inFlight->fetch_add(1);
        OstrelModel* engine = m_engine;
        QMetaObject::invokeMethod(
            engine, [engine, payload = std::move(payload)]() mutable { engine->handleAudioChunk(std::move(payload)); },
            Qt::QueuedConnection);
    }

    void detach() {
        QMutexLocker lock(&m_mutex);
        m_engine = nullptr;
    }

private:
    QMutex m_mutex;
    OstrelModel* m_engine;
    std::shared_ptr<std::atomic<int>> m_inFlight;
};

// What a worker job produced: its value, or the exception it threw.
template <typename Result> struct WorkOutcome {
    std::optional<Result> value;
    std::exception_ptr error;
};

template <typename Result, typename Work, typename Done>
void OstrelModel::runOffThread(QThreadPool& pool, Work work, Done done) {
    ++m_jobsInFlight;
    // The destructor waits for every pool before the object goes, so `target` is alive whenever a
    // job posts its result; the QPointer drops results that arrive after destruction began.
    OstrelModel* target = this;
    QPointer<OstrelModel> self(this);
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
                emit self->workSettled();
            },
            Qt::QueuedConnection);
    });
}

} // namespace pastframe
