#include "storage/CryptoError.h"

namespace pastframe {

QString CryptoError::description() const {
    switch (m_kind) {
    case Kind::authenticationFailure:
        return QStringLiteral("An encrypted file could not be authenticated.");
    case Kind::incorrectKeySize:
        return QStringLiteral("The encryption key has the wrong size.");
    case Kind::incorrectParameterSize:
        return QStringLiteral("An encrypted file's nonce or tag has the wrong size.");
    case Kind::libraryFailure:
        return QStringLiteral("The cryptography library failed.");
    }
    return {};
}

} // namespace pastframe
