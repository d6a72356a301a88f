#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// A failure of AES-GCM sealing or opening. `authenticationFailure` means the key, the
// associated data or a byte of nonce, tag or ciphertext is not the one that was sealed.
class CryptoError : public Error {
public:
    enum class Kind { authenticationFailure, incorrectKeySize, incorrectParameterSize, libraryFailure };

    explicit CryptoError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString domain() const override { return QStringLiteral("Pastframe.CryptoError"); }
    int code() const override { return static_cast<int>(m_kind); }
    QString description() const override;

private:
    Kind m_kind;
};

} // namespace pastframe
