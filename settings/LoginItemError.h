#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// Why the autostart entry could not be written or removed.
class LoginItemError final : public Error {
public:
    enum class Code { executableNotFound, writeFailed, removeFailed };

    explicit LoginItemError(Code code) : m_code(code) {}

    Code errorCode() const { return m_code; }
    QString domain() const override { return QStringLiteral("Pastframe.LoginItemError"); }
    int code() const override { return int(m_code); }
    QString description() const override {
        switch (m_code) {
        case Code::executableNotFound:
            return QStringLiteral("The program's own executable could not be found.");
        case Code::writeFailed:
            return QStringLiteral("The autostart entry could not be written.");
        case Code::removeFailed:
            return QStringLiteral("The autostart entry could not be removed.");
        }
        return {};
    }

private:
    Code m_code;
};

} // namespace pastframe
