#pragma once

#include "storage/EncryptionKeyRecord.h"

#include <QByteArray>
#include <optional>
#include <stop_token>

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

    // Deleting all data gives the history new keys, so that no copy of its files made before (a
    // backup) opens with a key still stored. They throw EncryptionError as the calls above do.
    // The bytes of a new database key, not stored yet.
    virtual QByteArray makeDatabaseKey() = 0;
    // Keeps `key` as the database key to come, beside the database key (in place of an earlier key
    // to come), under a new id: the history's new file is made under it while the old file, and
    // its key, stay in place.
    virtual void storePendingDatabaseKey(const QByteArray& key) = 0;
    // The database key to come, when one is kept.
    virtual std::optional<QByteArray> pendingDatabaseKey() = 0;
    // The key to come becomes the database key, under its id, and is no longer kept aside; nothing
    // happens when none is kept.
    virtual void promotePendingDatabaseKey() = 0;
    // Removes the sealing key; the next loadOrCreateSealingKey makes a new one under a new id.
    virtual void discardSealingKey() = 0;

    // A running store holds its keys, and its history opens with them only: an item removed from
    // the keyring meanwhile (or given another key) would lose the whole history at the next start.
    // What making sure of an item found and did. Never throws.
    enum class HeldKeyCheck {
        present,        // the item holds the key
        writtenBack,    // the item was missing or held another key; it holds the key again
        notWrittenBack, // the item was missing or held another key, and the keyring refused the write
        // The item is missing and the keyring service has no keyring to write it into (deleted while
        // the store ran): a new one is asked for.
        noKeyring,
        // The same, and the user turned the new keyring down (or it could not be made): asked again
        // later.
        keyringRefused,
        unknown, // the keyring could not be read (locked, or no keyring answers)
    };
    // Makes sure that the database key's item holds `key`, the key of the database in place. Once
    // `giveUp` is requested, a keyring that has not answered is answered for: unknown.
    virtual HeldKeyCheck keepDatabaseKey(const QByteArray& key, std::stop_token giveUp = {}) = 0;
    // Makes sure that the sealing key's item holds `key`, under its id; `giveUp` as above.
    virtual HeldKeyCheck keepSealingKey(const EncryptionKeyRecord& key, std::stop_token giveUp = {}) = 0;
};

} // namespace pastframe
