#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// The errors of text recognition on a frame.
class TextRecognitionError : public Error {
public:
    enum class Code { engineUnavailable, invalidImage, recognitionFailed, timedOut, shutDown };

    explicit TextRecognitionError(Code code) : m_code(code) {}

    Code errorCode() const { return m_code; }
    QString domain() const override { return QStringLiteral("Pastframe.TextRecognitionError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override;
    std::optional<QString> recoverySuggestion() const override;
    bool isPassing() const override { return m_code == Code::timedOut; }

    friend bool operator==(const TextRecognitionError& a, const TextRecognitionError& b) {
        return a.m_code == b.m_code;
    }

private:
    Code m_code;
};

} // namespace pastframe
