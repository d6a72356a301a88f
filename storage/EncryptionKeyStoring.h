#pragma once

#include "storage/EncryptionKeyRecord.h"

#include <QByteArray>

namespace pastframe {

// Where the store gets its two keys. Both calls throw EncryptionError when the keyring cannot
// answer; a key is made only when the keyring says that none is stored.
class EncryptionKeyStoring {
public:
    // Whether the database key was read from the keyring or made just now because none was
    // stored: a database refused by a key made just now belongs to a key that was lost.
    enum class KeyOrigin { stored, madeNow, unknown };
    struct DatabaseKey {
        QByteArray bytes;
        KeyOrigin origin = KeyOrigin::unknown;
    };

    virtual ~EncryptionKeyStoring() = default;
    // The key that seals thumbnails and video segments, with its id.
    virtual EncryptionKeyRecord loadOrCreateSealingKey() = 0;
    // The 32 bytes that key the database.
    virtual QByteArray loadOrCreateDatabaseKey() = 0;
    // The same key, saying where it came from.
    virtual DatabaseKey loadOrCreateDatabaseKeyWithOrigin() { return {loadOrCreateDatabaseKey(), KeyOrigin::unknown}; }
};

} // namespace pastframe
