#pragma once

#include "storage/EncryptionKeyStoring.h"
#include "storage/SecretItemStoring.h"

#include <QString>
#include <memory>
#include <optional>

namespace pastframe {

class NewKeyringRequest;

// The two storage keys, each in its own keyring item (service + account, label = key id,
// secret = the raw key bytes). A missing item gets a new random key under a new id; an item
// that exists is replaced or removed only when all data is deleted, when a third item keeps the
// database key to come until the history's file is under it.
class EncryptionKeyStore final : public EncryptionKeyStoring {
public:
    static constexpr int kKeyLength = 32;
    static inline const QString kDefaultAccount = QStringLiteral("gneavv-wnyq-h9");

    // Where the keyring has no keyring to keep the keys in, `newKeyring` asks for one (without it,
    // nothing is asked).
    EncryptionKeyStore(std::shared_ptr<SecretItemStoring> items, QString service, QString account = kDefaultAccount,
                       std::shared_ptr<NewKeyringRequest> newKeyring = nullptr);

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }
    const QString& databaseAccount() const { return m_databaseAccount; }
    // The account of the database key to come while all data is deleted: `databaseAccount`
    // followed by ".pending".
    const QString& pendingDatabaseAccount() const { return m_pendingDatabaseAccount; }

    EncryptionKeyRecord loadOrCreateSealingKey() override;
    QByteArray loadOrCreateDatabaseKey() override;
    DatabaseKey loadOrCreateDatabaseKeyWithOrigin() override;
    QByteArray makeDatabaseKey() override;
    void storePendingDatabaseKey(const QByteArray& key) override;
    std::optional<QByteArray> pendingDatabaseKey() override;
    void promotePendingDatabaseKey() override;
    void discardSealingKey() override;
    HeldKeyCheck keepDatabaseKey(const QByteArray& key, std::stop_token giveUp = {}) override;
    HeldKeyCheck keepSealingKey(const EncryptionKeyRecord& key, std::stop_token giveUp = {}) override;

    std::optional<EncryptionKeyRecord> readItem(const QString& account);
    // Stores the record unless the account already has a key; returns the key now stored.
    EncryptionKeyRecord writeItem(const EncryptionKeyRecord& record, const QString& account);

private:
    EncryptionKeyRecord loadOrCreate(const QString& account, KeyOrigin* origin = nullptr);
    void removeItem(const QString& account);
    HeldKeyCheck keepItem(const EncryptionKeyRecord& held, const QString& account, std::stop_token giveUp);
    // The keyring has no keyring to keep the keys in: one is asked for, unless it was turned down a
    // moment ago. Whether the last one asked for was turned down.
    bool askForKeyring();

    std::shared_ptr<SecretItemStoring> m_items;
    QString m_service;
    QString m_account;
    QString m_databaseAccount;
    QString m_pendingDatabaseAccount;
    std::shared_ptr<NewKeyringRequest> m_newKeyring;
};

} // namespace pastframe
