#include "storage/EncryptionError.h"

#include "storage/SecretItemStoring.h"

namespace pastframe {

QString EncryptionError::description() const {
    switch (m_kind) {
    case Kind::keychainAccessFailed:
        return QStringLiteral("Keychain returned an unexpected status (") + QString::number(m_status) +
               QStringLiteral(") while accessing the encryption key.");
    case Kind::keyDataCorrupted:
        return QStringLiteral("The encryption key in the Keychain could not be read.");
    case Kind::unsupportedFormat:
        return QStringLiteral("An encrypted file used an unsupported format.");
    }
    return {};
}

StoreFailureCause EncryptionError::storeFailureCause() const {
    if (m_kind != Kind::keychainAccessFailed)
        return StoreFailureCause::other;
    if (m_status == SecretStatus::interactionNotAllowed || m_status == SecretStatus::authFailed)
        return StoreFailureCause::keyringLocked;
    // Not there yet, or failing for its own reasons: the keys are still in it, so asking again
    // later is the only safe answer.
    return StoreFailureCause::keyringUnavailable;
}

} // namespace pastframe
