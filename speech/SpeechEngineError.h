#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// Failures of the speech engine, each with the engine's own message.
class SpeechEngineError : public Error {
public:
    enum class Code { unreadableModelFile, invalidModelFile, outOfMemory, transcriptionFailed, cancelled };

    SpeechEngineError(Code code, QString message) : m_code(code), m_message(std::move(message)) {}

    Code errorCode() const { return m_code; }
    const QString& message() const { return m_message; }
    QString domain() const override { return QStringLiteral("Pastframe.SpeechEngineError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override;

private:
    Code m_code;
    QString m_message;
};

} // namespace pastframe
