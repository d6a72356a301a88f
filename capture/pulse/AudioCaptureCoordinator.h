#pragma once

#include "capture/AudioRingBuffer.h"
#include "capture/AudioWorkQueue.h"
#include "capture/pulse/AudioSourceCapturer.h"
#include "engine/AudioCapturing.h"
#include "engine/base/Clock.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace pastframe {

// The audio capture service: runs system audio and the microphone as one capture run, each
// with its own ring buffer feeding the same chunk handler.
//
// A start that overlaps another start is refused; a stop that arrives while a start is under
// way waits for it and then stops what it started, so no stream outlives the switch-off. When
// a source ends by itself (stream killed, device or server gone) the whole run ends: both
// sources deliver what they buffered, the coordinator is no longer running and the stop
// handler hears why. The handlers must not call back into the coordinator.
class AudioCaptureCoordinator final : public AudioCapturing {
public:
    using FailureHandler = AudioSourceCapturer::FailureHandler;
    using SystemCapturerFactory =
        std::function<std::unique_ptr<AudioSourceCapturer>(std::unique_ptr<AudioRingBuffer>, FailureHandler)>;
    using MicrophoneCapturerFactory = std::function<std::unique_ptr<AudioSourceCapturer>(
        std::unique_ptr<AudioRingBuffer>, std::optional<QString> deviceUID, FailureHandler)>;

    // Records through PulseAudio.
    AudioCaptureCoordinator();
    AudioCaptureCoordinator(SystemCapturerFactory makeSystem, MicrophoneCapturerFactory makeMicrophone,
                            const Clock& clock = SystemClock::shared());
    ~AudioCaptureCoordinator() override;

    void start(AudioSources sources, const std::optional<QString>& microphoneDeviceUID, double flushSeconds,
               ChunkHandler onChunk, StopHandler onStopped = {}) override;
    void stop() override;
    bool isRunning() const override;

private:
    enum class Phase { idle, starting, running };
    void handleSourceFailure(std::uint64_t run, const QString& reason);

    SystemCapturerFactory m_makeSystem;
    MicrophoneCapturerFactory m_makeMicrophone;
    const Clock& m_clock;

    // Held through a whole start, stop or failure handling, so they never interleave.
    std::mutex m_operationMutex;
    // Guards the fields below; held only to read or write them.
    mutable std::mutex m_stateMutex;
    Phase m_phase = Phase::idle;
    std::uint64_t m_run = 0;
    std::unique_ptr<AudioSourceCapturer> m_system;
    std::unique_ptr<AudioSourceCapturer> m_microphone;
    StopHandler m_onStopped;

    // Ends a run whose source failed, off the failing capturer's own thread.
    AudioWorkQueue m_supervisor{"pf-AudioCoord"};
};

} // namespace pastframe
