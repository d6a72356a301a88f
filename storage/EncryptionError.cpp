#include "storage/EncryptionError.h"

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

} // namespace pastframe
