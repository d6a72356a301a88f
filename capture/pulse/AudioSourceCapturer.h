#pragma once

#include <QString>
#include <functional>

namespace pastframe {

// One source of a capture run (system audio or a microphone) as the coordinator drives it.
// The capturer owns its ring buffer and delivers its chunks through it.
class AudioSourceCapturer {
public:
    // Called at most once, after the capturer has delivered what it had buffered, when the
    // capture ends by itself (stream killed, device gone, server gone). It runs on the
    // capturer's own thread and must not call stop() of the same capturer synchronously.
    using FailureHandler = std::function<void(QString reason)>;

    virtual ~AudioSourceCapturer() = default;
    // Returns once the source is capturing; throws AudioCaptureError.
    virtual void start() = 0;
    // Ends the capture and delivers every sample still on its way, then the last, shorter
    // chunk, before returning. Never throws; a second call does nothing.
    virtual void stop() = 0;
};

} // namespace pastframe
