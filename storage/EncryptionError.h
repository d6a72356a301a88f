#pragma once

#include "engine/StoreFailure.h"
#include "engine/base/Error.h"

namespace pastframe {

// Failures of the key store and of sealed files.
class EncryptionError : public Error, public StoreFailureClassifying {
public:
    enum class Kind { keychainAccessFailed, keyDataCorrupted, unsupportedFormat };

    explicit EncryptionError(Kind kind, int status = 0) : m_kind(kind), m_status(status) {}

    Kind kind() const { return m_kind; }
    // The key store's status for keychainAccessFailed (see SecretStatus), 0 otherwise.
    int status() const { return m_status; }
    // The keyring could not be reached, is locked, or refused access: the key may well exist,
    // so no caller may answer this by making a new key.
    bool isKeyringUnavailable() const { return m_kind == Kind::keychainAccessFailed; }

    QString domain() const override { return QStringLiteral("Pastframe.EncryptionError"); }
    int code() const override { return static_cast<int>(m_kind); }
    QString description() const override;
    StoreFailureCause storeFailureCause() const override;

private:
    Kind m_kind;
    int m_status;
};

} // namespace pastframe
