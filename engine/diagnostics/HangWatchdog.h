#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pastframe {

// Tells when the GUI thread stops answering. A monitor thread posts a call to the GUI thread's
// event loop and reports once when that call has not run within the threshold; the next answer
// ends the hang and lets a later one be reported again.
class HangWatchdog {
public:
    using HangHandler = std::function<void(double unansweredSeconds)>;

    // `guiContext` lives in the GUI thread; `monotonicSeconds` must not jump on suspend.
    HangWatchdog(QObject* guiContext, double thresholdSeconds, std::function<double()> monotonicSeconds,
                 HangHandler onHang);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    // Starts the monitor thread, which checks every `intervalMs`.
    void start(int intervalMs);
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    // One step of the monitor: posts a call when none is pending, else reports a hang when the
    // pending call is overdue. Tests drive the watchdog through this.
    void check();
    int reportedHangs() const { return m_reported.load(); }

private:
    struct Heartbeat {
        std::atomic<bool> pending{false};
    };

    QPointer<QObject> m_guiContext;
    const double m_threshold;
    const std::function<double()> m_now;
    const HangHandler m_onHang;
    const std::shared_ptr<Heartbeat> m_heartbeat = std::make_shared<Heartbeat>();
    double m_postedAt = 0;
    bool m_reportedCurrent = false;
    std::atomic<int> m_reported{0};

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace pastframe
