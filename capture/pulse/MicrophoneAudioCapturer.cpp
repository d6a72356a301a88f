#include "capture/pulse/MicrophoneAudioCapturer.h"

#include "capture/pulse/AudioInputDevice.h"
#include "engine/base/AppLogger.h"

#include <algorithm>

namespace pastframe {

MicrophoneAudioCapturer::MicrophoneAudioCapturer(std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure,
                                                 std::optional<QString> deviceUID, std::chrono::milliseconds timeout)
    : PulseStreamCapturer(std::move(buffer), std::move(onFailure), timeout), m_deviceUID(std::move(deviceUID)) {}

pulse::PulseStreamCapturer::SourceChoice MicrophoneAudioCapturer::chooseSource(pulse::PulseConnection& connection) {
    const auto server = connection.serverInfo();
    const auto sources = connection.sources();
    const auto devices = AudioInputDevice::fromSources(sources, server.defaultSourceName);
    const auto chosen = AudioInputDevice::deviceToRecord(devices, m_deviceUID);
    if (!chosen)
        throw AudioCaptureError(AudioCaptureError::Code::microphoneUnavailable);

    const auto source =
        std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.name == chosen->uid; });
    if (source == sources.end() || source->sampleRate == 0 || source->channels == 0)
        throw AudioCaptureError(AudioCaptureError::Code::microphoneUnavailable);
    return {source->name, source->sampleRate, source->channels, chosen->name};
}

} // namespace pastframe
