#include "capture/tesseract/TextRecognitionError.h"

namespace pastframe {

QString TextRecognitionError::description() const {
    switch (m_code) {
    case Code::engineUnavailable:
        return QStringLiteral("The text recognition engine could not be started.");
    case Code::invalidImage:
        return QStringLiteral("The frame has no image to recognise text in.");
    case Code::recognitionFailed:
        return QStringLiteral("Text recognition failed on the frame.");
    case Code::timedOut:
        return QStringLiteral("Text recognition took too long and was stopped.");
    case Code::shutDown:
        return QStringLiteral("Text recognition stopped because the program is shutting down.");
    }
    return {};
}

std::optional<QString> TextRecognitionError::recoverySuggestion() const {
    if (m_code != Code::engineUnavailable)
        return std::nullopt;
    return QStringLiteral("Install the English language data for Tesseract (the package tesseract-ocr-eng).");
}

} // namespace pastframe
