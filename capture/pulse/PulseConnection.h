#pragma once

#include "capture/pulse/PulseHandles.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pastframe::pulse {

struct PulseServerInfo {
    QString defaultSinkName;
    QString defaultSourceName;
};

struct PulseSourceInfo {
    std::uint32_t index = 0;
    QString name;
    QString description;
    bool isMonitor = false;
    QString formFactor;
    std::uint32_t sampleRate = 0;
    int channels = 0;
};

// One client connection to the PulseAudio server (or PipeWire's pulse server): a threaded
// mainloop with its own thread and a context on it. Every wait is bounded by the connection's
// timeout, so an absent or hung server gives an error, never a hang. Calls other than open()
// and the destructor need the mainloop lock (`Lock`).
class PulseConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    // Connects to the server the environment names (PULSE_SERVER, else the default one), never
    // spawning one. Throws AudioCaptureError::audioServerUnavailable.
    static std::unique_ptr<PulseConnection> open(std::chrono::milliseconds timeout = kDefaultTimeout);
    ~PulseConnection();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };

    pa_context* context() const { return m_context.get(); }
    Deadline deadline() const { return std::chrono::steady_clock::now() + m_timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Waits, with the lock held, until done() holds, the deadline passes or the connection
    // fails. Returns done().
    bool waitUntil(const std::function<bool()>& done, Deadline deadline);
    // Wakes the waiter; for libpulse callbacks.
    void signal();
    bool isReady() const;
    // The context's last error as the server's own text.
    QString errorText() const;

    // Called in the mainloop thread, lock held, when an established connection breaks.
    void setFailureHandler(std::function<void(QString reason)> handler);

    // Queries; each throws AudioCaptureError::audioServerUnavailable when it gets no answer.
    PulseServerInfo serverInfo();
    // The monitor source of a sink; nothing when the sink does not exist.
    std::optional<QString> monitorSourceOfSink(const QString& sinkName);
    std::vector<PulseSourceInfo> sources();

private:
    explicit PulseConnection(std::chrono::milliseconds timeout);
    void connect();
    void await(pa_operation* operation, const char* what);
    [[noreturn]] void fail(const QString& message) const;
    static void onContextState(pa_context* context, void* self);

    std::chrono::milliseconds m_timeout;
    MainloopHandle m_mainloop;
    ContextHandle m_context;
    bool m_wasReady = false;
    std::function<void(QString)> m_failureHandler;
};

} // namespace pastframe::pulse
