#include "speech/whisper/WhisperError.h"

namespace pastframe {

QString WhisperError::text(Code code) {
    switch (code) {
    case Code::fileUnreadable:
        return QStringLiteral("The speech model file could not be read.");
    case Code::notAWhisperModel:
        return QStringLiteral("The file is not a Whisper speech model in ggml format.");
    case Code::invalidHyperParameters:
        return QStringLiteral("The speech model file declares dimensions that no Whisper model has.");
    case Code::unsupportedTensorType:
        return QStringLiteral("The speech model stores its weights in a format this engine cannot read.");
    case Code::truncatedFile:
        return QStringLiteral("The speech model file ends before all of its data.");
    case Code::unknownTensor:
        return QStringLiteral("The speech model file contains a tensor that Whisper models do not have.");
    case Code::tensorShapeMismatch:
        return QStringLiteral("A tensor in the speech model file has the wrong shape or type.");
    case Code::duplicateTensor:
        return QStringLiteral("A tensor appears twice in the speech model file.");
    case Code::missingTensor:
        return QStringLiteral("The speech model file lacks tensors that Whisper models need.");
    case Code::invalidAudio:
        return QStringLiteral("The audio holds samples that are not finite numbers.");
    case Code::unsupportedLanguage:
        return QStringLiteral("The speech model does not know the requested language.");
    case Code::cancelled:
        return QStringLiteral("The transcription was cancelled.");
    }
    return {};
}

QString WhisperError::description() const {
    if (m_detail.isEmpty())
        return text(m_code);
    return text(m_code) + QStringLiteral(" (") + m_detail + QStringLiteral(")");
}

} // namespace pastframe
