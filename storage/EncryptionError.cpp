#include "storage/EncryptionError.h"

#include "storage/SecretItemStoring.h"

namespace pastframe {

QString EncryptionError::description() const {
    switch (m_kind) {
    case Kind::keychainAccessFailed:
        // The status numbers are kept for diagnostics; the user is told what they mean here.
        switch (m_status) {
        case SecretStatus::notAvailable:
            return QStringLiteral("No keyring is available to hold the encryption key (no Secret Service answers on "
                                  "the session bus). Start your desktop's keyring, for example gnome-keyring, and "
                                  "try again.");
        case SecretStatus::noDefaultCollection:
            return QStringLiteral("There is no keyring to hold the encryption key: the default keyring was deleted, or "
                                  "none was made yet. Choose a password for a new keyring when your keyring asks for "
                                  "it (or make one in Passwords and Keys), and try again.");
        case SecretStatus::interactionNotAllowed:
            return QStringLiteral("The keyring is locked, so the encryption key cannot be read. Unlock the keyring "
                                  "and try again.");
        case SecretStatus::authFailed:
            return QStringLiteral("The keyring refused access to the encryption key. Unlock the keyring and try "
                                  "again.");
        default:
            return QStringLiteral("The keyring failed while reading or storing the encryption key. Check that the "
                                  "keyring works and try again.");
        }
    case Kind::keyDataCorrupted:
        return QStringLiteral("The encryption key in the keyring could not be read.");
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
    if (m_status == SecretStatus::noDefaultCollection)
        return StoreFailureCause::noKeyring;
    // Not there yet, or failing for its own reasons: the keys are still in it, so asking again
    // later is the only safe answer.
    return StoreFailureCause::keyringUnavailable;
}

} // namespace pastframe
