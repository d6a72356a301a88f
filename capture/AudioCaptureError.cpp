#include "capture/AudioCaptureError.h"

namespace pastframe {

QString AudioCaptureError::description() const {
    switch (m_code) {
    case Code::audioEngineFailed:
        return QStringLiteral("Microphone audio engine failed: ") + m_message;
    case Code::alreadyRunning:
        return QStringLiteral("Audio capture is already running.");
    case Code::noShareableContent:
        return QStringLiteral("No PulseAudio or PipeWire output (sink) was found to record system audio from.");
    case Code::microphoneUnavailable:
        return QStringLiteral("The selected microphone is unavailable.");
    case Code::startInProgress:
        return QStringLiteral("Audio capture is already starting.");
    case Code::audioServerUnavailable:
        return QStringLiteral("The audio server is not reachable: ") + m_message;
    case Code::systemAudioFailed:
        return QStringLiteral("System audio capture failed: ") + m_message;
    case Code::converterUnavailable:
        return QStringLiteral("The captured audio cannot be converted to 16 kHz mono.");
    case Code::streamEnded:
        return QStringLiteral("Audio capture stopped unexpectedly: ") + m_message;
    }
    return {};
}

} // namespace pastframe
