#include "capture/speech/AudioTranscriberError.h"

namespace pastframe {

QString AudioTranscriberError::description() const {
    switch (m_code) {
    case Code::modelLoadFailed:
        return QStringLiteral("Whisper failed to load: ") + m_message;
    case Code::transcriptionFailed:
        return QStringLiteral("Transcription failed: ") + m_message;
    case Code::modelUnavailable:
        return QStringLiteral("Whisper model could not be downloaded. Check your network connection and try again.");
    }
    return {};
}

} // namespace pastframe
