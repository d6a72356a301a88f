#pragma once

#include "engine/AudioChunkPayload.h"

#include <QString>
#include <functional>
#include <optional>

namespace pastframe {

// Which sources an audio recording takes.
struct AudioSources {
    bool system = false;
    bool microphone = false;
};

// System audio and microphone in 16 kHz mono chunks. start() throws an Error when a capturer
// cannot start (or when capture already runs); onChunk is called on the capturer's own thread.
// onStopped, when set, is called (on any thread) when a running capture ends by itself, with the
// reason; the engine publishes it.
class AudioCapturing {
public:
    using ChunkHandler = std::function<void(AudioChunkPayload)>;
    using StopHandler = std::function<void(QString reason)>;

    virtual ~AudioCapturing() = default;
    virtual void start(AudioSources sources, const std::optional<QString>& microphoneDeviceUID, double flushSeconds,
                       ChunkHandler onChunk, StopHandler onStopped = {}) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace pastframe
