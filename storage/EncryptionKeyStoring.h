#pragma once

#include "storage/EncryptionKeyRecord.h"

#include <QByteArray>

namespace pastframe {

// Where the store gets its two keys. Both calls throw EncryptionError when the keyring cannot
// answer; a key is made only when the keyring says that none is stored.
class EncryptionKeyStoring {
public:
    virtual ~EncryptionKeyStoring() = default;
    // The key that seals thumbnails and video segments, with its id.
    virtual EncryptionKeyRecord loadOrCreateSealingKey() = 0;
    // The 32 bytes that key the database.
    virtual QByteArray loadOrCreateDatabaseKey() = 0;
};

} // namespace pastframe
