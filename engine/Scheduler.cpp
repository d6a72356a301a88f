#include "engine/Scheduler.h"

#include <QObject>
#include <QTimer>

namespace pastframe {

namespace {

// The single-shot timer delivers to a receiver owned by the handle: destroying the handle
// disconnects it, and a callback may destroy its own handle safely.
class TimerCall final : public ScheduledCall {
public:
    TimerCall(std::chrono::milliseconds delay, std::function<void()> callback)
        : m_receiver(std::make_unique<QObject>()), m_callback(std::move(callback)) {
        QTimer::singleShot(std::max(delay, std::chrono::milliseconds(0)), Qt::PreciseTimer, m_receiver.get(), [this] {
            auto callback = std::move(m_callback);
            m_callback = nullptr;
            if (callback)
                callback();
        });
    }

    void cancel() override {
        m_receiver.reset();
        m_callback = nullptr;
    }
    bool isPending() const override { return m_receiver && m_callback; }

private:
    std::unique_ptr<QObject> m_receiver;
    std::function<void()> m_callback;
};

} // namespace

ScheduledCallHandle QtScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> callback) {
    return std::make_unique<TimerCall>(delay, std::move(callback));
}

} // namespace pastframe
