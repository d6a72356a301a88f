#include "capture/pulse/SystemAudioCapturer.h"

#include "engine/base/AppLogger.h"

namespace pastframe {

SystemAudioCapturer::SystemAudioCapturer(std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure,
                                         std::optional<QString> sinkName, std::chrono::milliseconds timeout)
    : PulseStreamCapturer(std::move(buffer), std::move(onFailure), timeout), m_sinkName(std::move(sinkName)) {}

pulse::PulseStreamCapturer::SourceChoice SystemAudioCapturer::chooseSource(pulse::PulseConnection& connection) {
    const QString sink = m_sinkName.value_or(connection.serverInfo().defaultSinkName);
    const auto noContent = AudioCaptureError(AudioCaptureError::Code::noShareableContent);
    if (sink.isEmpty()) {
        qCWarning(AppLogger::capture(), "The audio server has no default sink to record");
        throw noContent;
    }
    const auto monitor = connection.monitorSourceOfSink(sink);
    if (!monitor) {
        qCWarning(AppLogger::capture(), "Sink %s was not found or has no monitor source", qUtf8Printable(sink));
        throw noContent;
    }
    for (const auto& source : connection.sources()) {
        if (source.name != *monitor)
            continue;
        if (source.sampleRate == 0 || source.channels == 0)
            throw noContent;
        return {source.name, source.sampleRate, source.channels, source.description};
    }
    throw noContent;
}

} // namespace pastframe
