#pragma once

#include "engine/AudioChunkPayload.h"
#include "engine/HistoryEpoch.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

namespace pastframe {

// Lets the audio capturers hand chunks over from their own threads without keeping the receiver
// alive: the receiver detaches the inbox when it goes, and later chunks are dropped. A delivered
// chunk counts as in flight from here until its receiver says it is done. Each chunk comes with
// the history it was recorded in.
class AudioChunkInbox {
public:
    using Receiver = std::function<void(AudioChunkPayload, HistoryEpoch::Number)>;

    AudioChunkInbox(QObject* context, Receiver receive, std::shared_ptr<std::atomic<int>> inFlight)
        : m_context(context), m_receive(std::move(receive)), m_inFlight(std::move(inFlight)) {}

    // Any thread; `receive` runs on the context's thread.
    void deliver(AudioChunkPayload payload, HistoryEpoch::Number epoch) {
        QMutexLocker lock(&m_mutex);
        if (!m_context)
            return;
        m_inFlight->fetch_add(1);
        QMetaObject::invokeMethod(
            m_context,
            [receive = m_receive, payload = std::move(payload), epoch]() mutable {
                receive(std::move(payload), epoch);
            },
            Qt::QueuedConnection);
    }

    void detach() {
        QMutexLocker lock(&m_mutex);
        m_context = nullptr;
    }

private:
    QMutex m_mutex;
    QObject* m_context;
    Receiver m_receive;
    std::shared_ptr<std::atomic<int>> m_inFlight;
};

} // namespace pastframe
