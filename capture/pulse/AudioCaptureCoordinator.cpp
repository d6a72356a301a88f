#include "capture/pulse/AudioCaptureCoordinator.h"

#include "capture/AudioCaptureError.h"
#include "capture/pulse/MicrophoneAudioCapturer.h"
#include "capture/pulse/SystemAudioCapturer.h"
#include "engine/base/AppLogger.h"

namespace pastframe {

AudioCaptureCoordinator::AudioCaptureCoordinator()
    : AudioCaptureCoordinator(
          [](std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure) {
              return std::make_unique<SystemAudioCapturer>(std::move(buffer), std::move(onFailure));
          },
          [](std::unique_ptr<AudioRingBuffer> buffer, std::optional<QString> deviceUID, FailureHandler onFailure) {
              return std::make_unique<MicrophoneAudioCapturer>(std::move(buffer), std::move(onFailure),
                                                               std::move(deviceUID));
          }) {}

AudioCaptureCoordinator::AudioCaptureCoordinator(SystemCapturerFactory makeSystem,
                                                 MicrophoneCapturerFactory makeMicrophone, const Clock& clock)
    : m_makeSystem(std::move(makeSystem)), m_makeMicrophone(std::move(makeMicrophone)), m_clock(clock) {}

AudioCaptureCoordinator::~AudioCaptureCoordinator() {
    stop();
    // A failure report still queued finds nothing running and ends quietly.
    m_supervisor.finish();
}

void AudioCaptureCoordinator::start(AudioSources sources, const std::optional<QString>& microphoneDeviceUID,
                                    double flushSeconds, ChunkHandler onChunk, StopHandler onStopped) {
    const bool system = sources.system;
    const bool microphone = sources.microphone;
    std::uint64_t run = 0;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_phase == Phase::running)
            throw AudioCaptureError(AudioCaptureError::Code::alreadyRunning);
        if (m_phase == Phase::starting)
            throw AudioCaptureError(AudioCaptureError::Code::startInProgress);
        if (!system && !microphone)
            return;
        m_phase = Phase::starting;
        run = ++m_run;
    }
    std::lock_guard operation(m_operationMutex);
    try {
        // Both ring buffers first: a bad interval fails the start before any stream runs.
        auto systemBuffer =
            system ? std::make_unique<AudioRingBuffer>(AudioSource::system, flushSeconds, onChunk, m_clock) : nullptr;
        auto microphoneBuffer =
            microphone ? std::make_unique<AudioRingBuffer>(AudioSource::microphone, flushSeconds, onChunk, m_clock)
                       : nullptr;
        const FailureHandler onFailure = [this, run](const QString& reason) {
            m_supervisor.post([this, run, reason] { handleSourceFailure(run, reason); });
        };

        std::unique_ptr<AudioSourceCapturer> systemCapturer;
        if (system) {
            systemCapturer = m_makeSystem(std::move(systemBuffer), onFailure);
            systemCapturer->start();
        }
        std::unique_ptr<AudioSourceCapturer> microphoneCapturer;
        if (microphone) {
            microphoneCapturer = m_makeMicrophone(std::move(microphoneBuffer), microphoneDeviceUID, onFailure);
            try {
                microphoneCapturer->start();
            } catch (...) {
                // The system-audio stream of this start must not keep recording; its partial
                // chunk still reaches the handler.
                if (systemCapturer)
                    systemCapturer->stop();
                throw;
            }
        }
        std::lock_guard lock(m_stateMutex);
        m_system = std::move(systemCapturer);
        m_microphone = std::move(microphoneCapturer);
        m_onStopped = std::move(onStopped);
        m_phase = Phase::running;
    } catch (...) {
        std::lock_guard lock(m_stateMutex);
        m_phase = Phase::idle;
        throw;
    }
    // Details: the engine says that recording runs, and why it stopped.
    qCDebug(AppLogger::capture(), "Audio capture started (system: %d, mic: %d)", system ? 1 : 0, microphone ? 1 : 0);
}

void AudioCaptureCoordinator::stop() {
    std::lock_guard operation(m_operationMutex);
    std::unique_ptr<AudioSourceCapturer> system;
    std::unique_ptr<AudioSourceCapturer> microphone;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_phase != Phase::running)
            return;
        m_phase = Phase::idle;
        system = std::move(m_system);
        microphone = std::move(m_microphone);
        m_onStopped = {};
    }
    // Each stop delivers that source's remainder before it returns.
    if (microphone)
        microphone->stop();
    if (system)
        system->stop();
    qCDebug(AppLogger::capture(), "Audio capture stopped");
}

bool AudioCaptureCoordinator::isRunning() const {
    std::lock_guard lock(m_stateMutex);
    return m_phase == Phase::running;
}

void AudioCaptureCoordinator::handleSourceFailure(std::uint64_t run, const QString& reason) {
    // Waits for a start still under way: a source that dies while the other one starts ends
    // the run once it is complete.
    std::lock_guard operation(m_operationMutex);
    std::unique_ptr<AudioSourceCapturer> system;
    std::unique_ptr<AudioSourceCapturer> microphone;
    StopHandler onStopped;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_phase != Phase::running || m_run != run)
            return;
        m_phase = Phase::idle;
        system = std::move(m_system);
        microphone = std::move(m_microphone);
        onStopped = std::exchange(m_onStopped, {});
    }
    const QString description = AudioCaptureError(AudioCaptureError::Code::streamEnded, reason).description();
    qCCritical(AppLogger::capture(), "%s", qUtf8Printable(description));
    if (microphone)
        microphone->stop();
    if (system)
        system->stop();
    if (onStopped)
        onStopped(description);
}

} // namespace pastframe
