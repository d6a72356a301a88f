#pragma once

#include "engine/base/Error.h"

#include <QString>

namespace pastframe {

// What can go wrong when loading a Whisper model file or running it. The description is a fixed
// English sentence; a detail (a tensor name, a type, an offset) follows it where one helps.
class WhisperError : public Error {
public:
    enum class Code {
        fileUnreadable,
        notAWhisperModel,
        invalidHyperParameters,
        unsupportedTensorType,
        truncatedFile,
        unknownTensor,
        tensorShapeMismatch,
        duplicateTensor,
        missingTensor,
        invalidAudio,
        unsupportedLanguage,
        cancelled,
    };

    explicit WhisperError(Code code, QString detail = {}) : m_code(code), m_detail(std::move(detail)) {}

    Code errorCode() const { return m_code; }
    const QString& detail() const { return m_detail; }
    QString domain() const override { return QStringLiteral("Pastframe.WhisperError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override;

    // The fixed sentence of a case, without detail.
    static QString text(Code code);

private:
    Code m_code;
    QString m_detail;
};

} // namespace pastframe
