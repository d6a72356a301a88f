#pragma once

#include "capture/pulse/PulseStreamCapturer.h"

#include <optional>

namespace pastframe {

// Records what the computer plays: the monitor source of the server's default sink, as it is
// when capture starts. A named sink replaces the default (tests record their own sink).
class SystemAudioCapturer final : public pulse::PulseStreamCapturer {
public:
    SystemAudioCapturer(std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure,
                        std::optional<QString> sinkName = std::nullopt,
                        std::chrono::milliseconds timeout = pulse::PulseConnection::kDefaultTimeout);

protected:
    SourceChoice chooseSource(pulse::PulseConnection& connection) override;

private:
    std::optional<QString> m_sinkName;
};

} // namespace pastframe
