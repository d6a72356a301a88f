#pragma once

#include "engine/Error.h"

namespace pastframe {

// The transcriber's errors. `modelUnavailable` is also what a failed model download ends in.
class AudioTranscriberError : public Error {
public:
    enum class Code { modelLoadFailed, transcriptionFailed, modelUnavailable };

    static AudioTranscriberError modelLoadFailed(QString message) {
        return AudioTranscriberError(Code::modelLoadFailed, std::move(message));
    }
    static AudioTranscriberError transcriptionFailed(QString message) {
        return AudioTranscriberError(Code::transcriptionFailed, std::move(message));
    }
    static AudioTranscriberError modelUnavailable() { return AudioTranscriberError(Code::modelUnavailable, {}); }

    Code errorCode() const { return m_code; }
    const QString& message() const { return m_message; }
    QString domain() const override { return QStringLiteral("Pastframe.AudioTranscriberError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override;

private:
    AudioTranscriberError(Code code, QString message) : m_code(code), m_message(std::move(message)) {}

    Code m_code;
    QString m_message;
};

} // namespace pastframe
