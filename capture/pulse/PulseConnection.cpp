#include "capture/pulse/PulseConnection.h"

#include "capture/AudioCaptureError.h"
#include "engine/base/AppInfo.h"

#include <pulse/rtclock.h>

namespace pastframe::pulse {

namespace {

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

bool hasEnded(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

} // namespace

PulseConnection::Lock::Lock(PulseConnection& connection) : m_mainloop(connection.m_mainloop.get()) {
    pa_threaded_mainloop_lock(m_mainloop);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(m_mainloop);
}

std::unique_ptr<PulseConnection> PulseConnection::open(std::chrono::milliseconds timeout) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection(timeout));
    connection->connect();
    return connection;
}

PulseConnection::PulseConnection(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

PulseConnection::~PulseConnection() {
    if (!m_mainloop)
        return;
    if (m_context) {
        Lock lock(*this);
        pa_context_set_state_callback(m_context.get(), nullptr, nullptr);
        pa_context_disconnect(m_context.get());
    }
    // Stopping joins the mainloop thread; it must happen without the lock.
    pa_threaded_mainloop_stop(m_mainloop.get());
    m_context.reset();
    m_mainloop.reset();
}

[[noreturn]] void PulseConnection::fail(const QString& message) const {
    throw AudioCaptureError(AudioCaptureError::Code::audioServerUnavailable, message);
}

void PulseConnection::connect() {
    m_mainloop.reset(pa_threaded_mainloop_new());
    if (!m_mainloop)
        fail(QStringLiteral("could not create the PulseAudio mainloop"));
    ProplistHandle properties(pa_proplist_new());
    const QByteArray name = AppInfo::displayName().toUtf8();
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, name.constData());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "com.tovermil.Pastframe");
    m_context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop.get()), name.constData(),
                                                 properties.get()));
    if (!m_context)
        fail(QStringLiteral("could not create a PulseAudio context"));
    pa_context_set_state_callback(m_context.get(), &PulseConnection::onContextState, this);
    if (pa_threaded_mainloop_start(m_mainloop.get()) < 0) {
        m_context.reset();
        m_mainloop.reset();
        fail(QStringLiteral("could not start the PulseAudio mainloop thread"));
    }
    Lock lock(*this);
    // No autospawn: a missing server is reported, not started behind the user's back.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        fail(errorText());
    const auto state = [this] { return pa_context_get_state(m_context.get()); };
    if (!waitUntil([&] { return state() == PA_CONTEXT_READY || hasEnded(state()); }, deadline()))
        fail(QStringLiteral("no answer within %1 ms").arg(m_timeout.count()));
    if (state() != PA_CONTEXT_READY)
        fail(errorText());
    m_wasReady = true;
}

void PulseConnection::onContextState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    connection->signal();
    if (connection->m_wasReady && hasEnded(pa_context_get_state(context)) && connection->m_failureHandler)
        connection->m_failureHandler(connection->errorText());
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, Deadline deadline) {
    while (!done()) {
        if (m_wasReady && !isReady())
            return false;
        if (!m_wasReady && hasEnded(pa_context_get_state(m_context.get())))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // A timer wakes the wait at the deadline; libpulse has no timed wait of its own.
        const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        pa_time_event* timer = pa_context_rttime_new(
            m_context.get(), pa_rtclock_now() + static_cast<pa_usec_t>(remaining) + 1,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
                static_cast<PulseConnection*>(self)->signal();
            },
            this);
        pa_threaded_mainloop_wait(m_mainloop.get());
        if (timer)
            pa_threaded_mainloop_get_api(m_mainloop.get())->time_free(timer);
    }
    return true;
}

void PulseConnection::signal() {
    pa_threaded_mainloop_signal(m_mainloop.get(), 0);
}

bool PulseConnection::isReady() const {
    return pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
}

QString PulseConnection::errorText() const {
    return fromUtf8(pa_strerror(pa_context_errno(m_context.get())));
}

void PulseConnection::setFailureHandler(std::function<void(QString)> handler) {
    m_failureHandler = std::move(handler);
}

void PulseConnection::await(pa_operation* rawOperation, const char* what) {
    OperationHandle operation(rawOperation);
    if (!operation)
        fail(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), errorText()));
    const bool finished =
        waitUntil([&] { return pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; }, deadline());
    if (!finished) {
        pa_operation_cancel(operation.get());
        fail(isReady() ? QStringLiteral("%1 got no answer within %2 ms").arg(QLatin1String(what)).arg(m_timeout.count())
                       : errorText());
    }
    if (pa_operation_get_state(operation.get()) == PA_OPERATION_CANCELLED)
        fail(errorText());
}

PulseServerInfo PulseConnection::serverInfo() {
    struct Request {
        PulseConnection* connection;
        PulseServerInfo info;
    } request{this, {}};
    await(pa_context_get_server_info(
              m_context.get(),
              [](pa_context*, const pa_server_info* info, void* userdata) {
                  auto* request = static_cast<Request*>(userdata);
                  if (info) {
                      request->info.defaultSinkName = fromUtf8(info->default_sink_name);
                      request->info.defaultSourceName = fromUtf8(info->default_source_name);
                  }
                  request->connection->signal();
              },
              &request),
          "server information");
    return request.info;
}

std::optional<QString> PulseConnection::monitorSourceOfSink(const QString& sinkName) {
    struct Request {
        PulseConnection* connection;
        std::optional<QString> monitor;
    } request{this, {}};
    const QByteArray name = sinkName.toUtf8();
    await(pa_context_get_sink_info_by_name(
              m_context.get(), name.constData(),
              [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                  auto* request = static_cast<Request*>(userdata);
                  if (eol == 0 && info && info->monitor_source_name)
                      request->monitor = fromUtf8(info->monitor_source_name);
                  request->connection->signal();
              },
              &request),
          "sink information");
    return request.monitor;
}

std::vector<PulseSourceInfo> PulseConnection::sources() {
    struct Request {
        PulseConnection* connection;
        std::vector<PulseSourceInfo> sources;
    } request{this, {}};
    await(pa_context_get_source_info_list(
              m_context.get(),
              [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                  auto* request = static_cast<Request*>(userdata);
                  if (eol == 0 && info) {
                      PulseSourceInfo source;
                      source.index = info->index;
                      source.name = fromUtf8(info->name);
                      source.description = fromUtf8(info->description);
                      source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
                      source.formFactor = fromUtf8(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR));
                      source.sampleRate = info->sample_spec.rate;
                      source.channels = info->sample_spec.channels;
                      request->sources.push_back(std::move(source));
                  }
                  request->connection->signal();
              },
              &request),
          "source list");
    return request.sources;
}

} // namespace pastframe::pulse
