#pragma once

#include "capture/pulse/PulseStreamCapturer.h"

#include <optional>

namespace pastframe {

// Records one input device. With no device chosen it records the first built-in microphone,
// else the server's default input; a chosen device that is gone falls back to the default
// input. Monitors of sinks are never recorded as a microphone.
class MicrophoneAudioCapturer final : public pulse::PulseStreamCapturer {
public:
    MicrophoneAudioCapturer(std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure,
                            std::optional<QString> deviceUID,
                            std::chrono::milliseconds timeout = pulse::PulseConnection::kDefaultTimeout);

protected:
    SourceChoice chooseSource(pulse::PulseConnection& connection) override;

private:
    std::optional<QString> m_deviceUID;
};

} // namespace pastframe
