#include "speech/SpeechEngineError.h"

namespace pastframe {

QString SpeechEngineError::description() const {
    switch (m_code) {
    case Code::unreadableModelFile:
        return QStringLiteral("The speech model file could not be read: ") + m_message;
    case Code::invalidModelFile:
        return QStringLiteral("The speech model file is not a valid model: ") + m_message;
    case Code::outOfMemory:
        return QStringLiteral("Not enough memory for the speech model: ") + m_message;
    case Code::transcriptionFailed:
        return QStringLiteral("The speech engine failed: ") + m_message;
    case Code::cancelled:
        return QStringLiteral("The speech engine was stopped.");
    }
    return {};
}

} // namespace pastframe
