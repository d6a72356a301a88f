#include "capture/pulse/MicrophoneAudioCapturer.h"

#include "capture/pulse/AudioInputDevice.h"
#include "engine/AppLogger.h"

#include <algorithm>

namespace pastframe {

MicrophoneAudioCapturer::MicrophoneAudioCapturer(std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure,
                                                 std::optional<QString> deviceUID, std::chrono::milliseconds timeout)
    : PulseStreamCapturer(std::move(buffer), std::move(onFailure), timeout), m_deviceUID(std::move(deviceUID)) {}

pulse::PulseStreamCapturer::SourceChoice MicrophoneAudioCapturer::chooseSource(pulse::PulseConnection& connection) {
    const auto server = connection.serverInfo();
    const auto sources = connection.sources();
    const auto devices = AudioInputDevice::fromSources(sources, server.defaultSourceName);
    const auto byUID = [&](const QString& uid) {
        return std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; });
    };

    auto chosen = devices.end();
    if (const auto uid = m_deviceUID ? m_deviceUID : AudioInputDevice::builtInInputDeviceUID(devices)) {
        chosen = byUID(*uid);
        if (chosen != devices.end())
            qCInfo(AppLogger::capture(), "Selected mic input device uid=%s, id=%u", qUtf8Printable(*uid),
                   chosen->deviceID);
        else
            qCWarning(AppLogger::capture(), "Mic input device uid=%s was not found; falling back to system default",
                      qUtf8Printable(*uid));
    }
    if (chosen == devices.end())
        chosen = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.isDefault; });
    // The server's default input can be a monitor when no microphone was the last one chosen.
    if (chosen == devices.end())
        chosen = devices.begin();
    if (chosen == devices.end())
        throw AudioCaptureError(AudioCaptureError::Code::microphoneUnavailable);

    const auto source =
        std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.name == chosen->uid; });
    if (source == sources.end() || source->sampleRate == 0 || source->channels == 0)
        throw AudioCaptureError(AudioCaptureError::Code::microphoneUnavailable);
    return {source->name, source->sampleRate, source->channels, chosen->name};
}

} // namespace pastframe
