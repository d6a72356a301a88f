#pragma once

#include "capture/AudioCaptureError.h"
#include "capture/AudioFormatConverter.h"
#include "capture/AudioRingBuffer.h"
#include "capture/AudioWorkQueue.h"
#include "capture/pulse/AudioSourceCapturer.h"
#include "capture/pulse/PulseConnection.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace pastframe::pulse {

// Records one PulseAudio source as 32-bit float frames at the source's own rate and channel
// count. libpulse's mainloop thread only copies each fragment and queues it; the capturer's
// work queue (its serial queue) converts it to 16 kHz mono and appends it to the ring buffer,
// so chunks are delivered with no lock held. The stream may not be moved to another device:
// when its device disappears the capture ends visibly instead of silently recording another one.
class PulseStreamCapturer : public AudioSourceCapturer {
public:
    ~PulseStreamCapturer() override;

    void start() override;
    void stop() override;

protected:
    struct SourceChoice {
        QString sourceName;
        std::uint32_t sampleRate = 0;
        int channels = 0;
        QString deviceText;
    };

    PulseStreamCapturer(std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure,
                        std::chrono::milliseconds timeout);

    // Picks the source to record; runs with the mainloop lock held; throws AudioCaptureError.
    virtual SourceChoice chooseSource(PulseConnection& connection) = 0;

    AudioSource source() const { return m_buffer->source(); }
    const char* label() const;

private:
    void startLocked();
    AudioCaptureError streamFailure(const QString& message) const;
    void drainReadable();
    void handleBuffer(std::vector<float> interleaved);
    void finishBuffered();
    void reportFailure(const QString& reason);
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onStreamState(pa_stream* stream, void* self);

    std::unique_ptr<AudioRingBuffer> m_buffer;
    FailureHandler m_onFailure;
    std::chrono::milliseconds m_timeout;
    AudioWorkQueue m_queue;

    std::unique_ptr<PulseConnection> m_connection;
    // Touched only with the mainloop lock held.
    StreamHandle m_stream;
    bool m_running = false;
    bool m_stopping = false;

    // Touched only on the work queue, and by stop() once the queue has finished.
    std::unique_ptr<AudioFormatConverter> m_converter;
    bool m_converterFinished = false;
    std::int64_t m_bufferCount = 0;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_failed{false};
};

} // namespace pastframe::pulse
