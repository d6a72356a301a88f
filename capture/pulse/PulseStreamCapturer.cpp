#include "capture/pulse/PulseStreamCapturer.h"

#include "engine/base/AppLogger.h"

#include <cstring>

namespace pastframe::pulse {

namespace {

// About 85 ms at 48 kHz per fragment: small enough that little is lost when a stream dies,
// large enough to keep wake-ups rare.
constexpr std::uint32_t kFragmentFrames = 4096;
// Buffers are logged at the first and then every this many.
constexpr std::int64_t kBufferLogInterval = 50;

} // namespace

PulseStreamCapturer::PulseStreamCapturer(std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure,
                                         std::chrono::milliseconds timeout)
    : m_buffer(std::move(buffer)), m_onFailure(std::move(onFailure)), m_timeout(timeout),
      m_queue(m_buffer->source() == AudioSource::system ? "pf-SystemAudio" : "pf-Microphone") {}

PulseStreamCapturer::~PulseStreamCapturer() {
    stop();
}

const char* PulseStreamCapturer::label() const {
    return source() == AudioSource::system ? "System audio" : "Mic";
}

AudioCaptureError PulseStreamCapturer::streamFailure(const QString& message) const {
    return source() == AudioSource::system ? AudioCaptureError(AudioCaptureError::Code::systemAudioFailed, message)
                                           : AudioCaptureError(AudioCaptureError::Code::audioEngineFailed, message);
}

void PulseStreamCapturer::start() {
    if (m_started.exchange(true))
        return;
    try {
        m_connection = PulseConnection::open(m_timeout);
        startLocked();
    } catch (...) {
        stop();
        throw;
    }
}

void PulseStreamCapturer::startLocked() {
    PulseConnection::Lock lock(*m_connection);
    const SourceChoice choice = chooseSource(*m_connection);
    // Details for --verbose: the engine says once that audio recording runs, with which sources.
    qCDebug(AppLogger::capture(), "%s input format: %f Hz, %d ch, device=%s", label(),
            static_cast<double>(choice.sampleRate), choice.channels, qUtf8Printable(choice.deviceText));

    auto converter = AudioFormatConverter::create(choice.sampleRate, choice.channels);
    qCDebug(AppLogger::capture(), "Built converter: %fHz/%dch -> %fHz/1ch", static_cast<double>(choice.sampleRate),
            choice.channels, kAudioSampleRate);
    // Without a converter every buffer would be dropped while capture claims to run.
    if (!converter)
        throw AudioCaptureError(AudioCaptureError::Code::converterUnavailable);
    m_converter = std::move(converter);

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = choice.sampleRate;
    spec.channels = static_cast<std::uint8_t>(choice.channels);
    if (!pa_sample_spec_valid(&spec))
        throw streamFailure(QStringLiteral("unsupported source format"));
    const char* streamName = source() == AudioSource::system ? "System audio" : "Microphone";
    m_stream.reset(pa_stream_new(m_connection->context(), streamName, &spec, nullptr));
    if (!m_stream)
        throw streamFailure(m_connection->errorText());
    pa_stream_set_read_callback(m_stream.get(), &PulseStreamCapturer::onRead, this);
    pa_stream_set_state_callback(m_stream.get(), &PulseStreamCapturer::onStreamState, this);

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(kFragmentFrames * pa_frame_size(&spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (source() == AudioSource::system)
        qCDebug(AppLogger::capture(), "Starting PulseAudio stream for system audio capture");
    const QByteArray sourceName = choice.sourceName.toUtf8();
    if (pa_stream_connect_record(m_stream.get(), sourceName.constData(), &attributes, flags) < 0)
        throw streamFailure(m_connection->errorText());
    const auto state = [this] { return pa_stream_get_state(m_stream.get()); };
    const bool settled = m_connection->waitUntil(
        [&] { return state() == PA_STREAM_READY || state() == PA_STREAM_FAILED || state() == PA_STREAM_TERMINATED; },
        m_connection->deadline());
    if (!settled && state() != PA_STREAM_FAILED)
        throw streamFailure(m_connection->isReady()
                                ? QStringLiteral("the stream did not start within %1 ms").arg(m_timeout.count())
                                : m_connection->errorText());
    if (state() != PA_STREAM_READY)
        throw streamFailure(m_connection->errorText());
    m_connection->setFailureHandler([this](const QString& reason) {
        reportFailure(QStringLiteral("the audio server connection was lost: ") + reason);
    });
    m_running = true;
    if (source() == AudioSource::system)
        qCDebug(AppLogger::capture(), "PulseAudio system audio capture started");
    else
        qCDebug(AppLogger::capture(), "Microphone capture started from %s", qUtf8Printable(choice.sourceName));
}

void PulseStreamCapturer::onRead(pa_stream*, size_t, void* self) {
    static_cast<PulseStreamCapturer*>(self)->drainReadable();
}

void PulseStreamCapturer::drainReadable() {
    for (;;) {
        const size_t readable = pa_stream_readable_size(m_stream.get());
        if (readable == 0 || readable == static_cast<size_t>(-1))
            return;
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_stream.get(), &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data for this stretch) is skipped: there is nothing recorded to keep.
        if (data) {
            std::vector<float> samples(bytes / sizeof(float));
            std::memcpy(samples.data(), data, samples.size() * sizeof(float));
            m_queue.post([this, samples = std::move(samples)]() mutable { handleBuffer(std::move(samples)); });
        }
        pa_stream_drop(m_stream.get());
    }
}

void PulseStreamCapturer::handleBuffer(std::vector<float> interleaved) {
    if (m_converterFinished)
        return;
    const std::int64_t count = ++m_bufferCount;
    if (count == 1 || count % kBufferLogInterval == 0)
        qCDebug(AppLogger::capture(), "%s stream buffers received: %lld", label(), static_cast<long long>(count));
    const auto converted = m_converter->convert(interleaved);
    if (!converted) {
        // The converter says its failure once; this comes at every buffer.
        qCDebug(AppLogger::capture(), "%s audio conversion to canonical format failed", label());
        return;
    }
    m_buffer->append(*converted);
}

void PulseStreamCapturer::finishBuffered() {
    if (m_converter && !m_converterFinished) {
        m_converterFinished = true;
        m_buffer->append(m_converter->finish());
    }
    m_buffer->flushRemaining();
}

void PulseStreamCapturer::onStreamState(pa_stream* stream, void* self) {
    auto* capturer = static_cast<PulseStreamCapturer*>(self);
    capturer->m_connection->signal();
    const auto state = pa_stream_get_state(stream);
    if (!capturer->m_running || capturer->m_stopping || (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED))
        return;
    // The server kills a stream that may not move when its device goes away.
    if (pa_context_errno(capturer->m_connection->context()) == PA_ERR_KILLED)
        capturer->reportFailure(QStringLiteral("the device was removed"));
    else
        capturer->reportFailure(capturer->m_connection->errorText());
}

void PulseStreamCapturer::reportFailure(const QString& reason) {
    if (m_stopping || m_failed.exchange(true))
        return;
    const QString what =
        source() == AudioSource::system ? QStringLiteral("system audio") : QStringLiteral("microphone");
    const QString message = QStringLiteral("the %1 stream ended (%2)").arg(what, reason);
    qCCritical(AppLogger::capture(), "PulseAudio %s stream stopped with error: %s", qUtf8Printable(what),
               qUtf8Printable(reason));
    // Queued after every fragment already read, so what was captured goes out first.
    m_queue.post([this, message] {
        finishBuffered();
        if (m_onFailure)
            m_onFailure(message);
    });
}

void PulseStreamCapturer::stop() {
    if (m_stopped.exchange(true))
        return;
    if (m_connection) {
        {
            PulseConnection::Lock lock(*m_connection);
            m_stopping = true;
            m_connection->setFailureHandler({});
            if (m_stream) {
                // Fragments the server has already sent are part of the recording.
                if (pa_stream_get_state(m_stream.get()) == PA_STREAM_READY)
                    drainReadable();
                pa_stream_set_read_callback(m_stream.get(), nullptr, nullptr);
                pa_stream_set_state_callback(m_stream.get(), nullptr, nullptr);
                pa_stream_disconnect(m_stream.get());
                m_stream.reset();
            }
        }
        m_connection.reset();
    }
    m_queue.finish();
    finishBuffered();
    if (m_running)
        qCDebug(AppLogger::capture(), "%s capture stopped", label());
}

} // namespace pastframe::pulse
