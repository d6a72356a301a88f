#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// A model file or folder that could not be written or removed.
class SpeechModelFileError : public Error {
public:
    enum class Code { cannotWrite, cannotRemove };

    SpeechModelFileError(Code code, QString path, QString message)
        : m_code(code), m_path(std::move(path)), m_message(std::move(message)) {}

    Code errorCode() const { return m_code; }
    const QString& path() const { return m_path; }
    QString domain() const override { return QStringLiteral("Pastframe.SpeechModelFileError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override {
        const QString what = m_code == Code::cannotWrite ? QStringLiteral("The speech model could not be saved: ")
                                                         : QStringLiteral("The speech model could not be removed: ");
        return what + m_message;
    }

private:
    Code m_code;
    QString m_path;
    QString m_message;
};

} // namespace pastframe
