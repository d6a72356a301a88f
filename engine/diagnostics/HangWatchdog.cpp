#include "engine/diagnostics/HangWatchdog.h"

#include <QMetaObject>
#include <chrono>

namespace pastframe {

HangWatchdog::HangWatchdog(QObject* guiContext, double thresholdSeconds, std::function<double()> monotonicSeconds,
                           HangHandler onHang)
    : m_guiContext(guiContext), m_threshold(thresholdSeconds), m_now(std::move(monotonicSeconds)),
      m_onHang(std::move(onHang)) {}

HangWatchdog::~HangWatchdog() {
    stop();
}

void HangWatchdog::start(int intervalMs) {
    if (m_thread.joinable())
        return;
    m_stopping = false;
    m_thread = std::thread([this, intervalMs] {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            lock.unlock();
            check();
            lock.lock();
            m_wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return m_stopping; });
        }
    });
}

void HangWatchdog::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void HangWatchdog::check() {
    const double now = m_now();
    if (!m_heartbeat->pending.load()) {
        QObject* context = m_guiContext.data();
        if (!context)
            return;
        m_heartbeat->pending.store(true);
        m_postedAt = now;
        m_reportedCurrent = false;
        // The call holds the heartbeat, not the watchdog, so it may run after the watchdog ended.
        QMetaObject::invokeMethod(
            context, [heartbeat = m_heartbeat] { heartbeat->pending.store(false); }, Qt::QueuedConnection);
        return;
    }
    const double unanswered = now - m_postedAt;
    if (!m_reportedCurrent && unanswered >= m_threshold) {
        m_reportedCurrent = true;
        m_reported.fetch_add(1);
        if (m_onHang)
            m_onHang(unanswered);
    }
}

} // namespace pastframe
