#include "storage/EncryptionKeyStore.h"

#include "engine/base/AppLogger.h"
#include "storage/EncryptionError.h"
#include "storage/LockedKeyBytes.h"
#include "storage/NewKeyringRequest.h"

#include <QUuid>
#include <openssl/rand.h>

namespace pastframe {
namespace {

QByteArray randomKey() {
    QByteArray key(EncryptionKeyStore::kKeyLength, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), EncryptionKeyStore::kKeyLength) != 1)
        throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, SecretStatus::internalFailure);
    return key;
}

QString newKeyID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

EncryptionKeyStore::EncryptionKeyStore(std::shared_ptr<SecretItemStoring> items, QString service, QString account,
                                       std::shared_ptr<NewKeyringRequest> newKeyring)
    : m_items(std::move(items)), m_service(std::move(service)), m_account(std::move(account)),
      m_databaseAccount(m_account + QStringLiteral(".database")),
      m_pendingDatabaseAccount(m_databaseAccount + QStringLiteral(".pending")), m_newKeyring(std::move(newKeyring)) {}

bool EncryptionKeyStore::askForKeyring() {
    return m_newKeyring && m_newKeyring->ask() == NewKeyringRequest::State::turnedDown;
}

std::optional<EncryptionKeyRecord> EncryptionKeyStore::readItem(const QString& account) {
    const SecretLookup found = m_items->lookup(m_service, account);
    if (found.status == SecretStatus::itemNotFound)
        return std::nullopt;
    if (found.status == SecretStatus::noDefaultCollection)
        askForKeyring();
    if (found.status != SecretStatus::success) {
        // The error says what failed in plain words, and whoever waits for the keyring says it once;
        // a locked keyring is asked again every half minute, so the status number is a detail.
        qCDebug(AppLogger::storage(), "Reading the key of account %s from the Secret Service failed with status %d",
                qUtf8Printable(account), found.status);
        throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, found.status);
    }
    if (!found.data || !found.label || found.label->isEmpty())
        throw EncryptionError(EncryptionError::Kind::keyDataCorrupted);
    return EncryptionKeyRecord{*found.label, *found.data};
}

EncryptionKeyRecord EncryptionKeyStore::writeItem(const EncryptionKeyRecord& record, const QString& account) {
    const int status = m_items->add(m_service, account, record.id, record.key);
    if (status == SecretStatus::success)
        return record;
    if (status == SecretStatus::duplicateItem) {
        // Someone stored a key first (another process, or an earlier run whose read failed):
        // that key may already encrypt data, so it wins and ours is dropped.
        if (std::optional<EncryptionKeyRecord> existing = readItem(account))
            return *existing;
        qCDebug(AppLogger::storage(), "The Secret Service already holds a key for account %s but gives none to read",
                qUtf8Printable(account));
        throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, SecretStatus::itemNotFound);
    }
    if (status == SecretStatus::noDefaultCollection)
        askForKeyring();
    qCDebug(AppLogger::storage(), "Storing the key of account %s in the Secret Service failed with status %d",
            qUtf8Printable(account), status);
    throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, status);
}

EncryptionKeyRecord EncryptionKeyStore::loadOrCreate(const QString& account, KeyOrigin* origin) {
    if (origin)
        *origin = KeyOrigin::stored;
    if (std::optional<EncryptionKeyRecord> existing = readItem(account))
        return *existing;
    const EncryptionKeyRecord made{newKeyID(), randomKey()};
    const EncryptionKeyRecord stored = writeItem(made, account);
    // Another process may have stored its key first; then that one is the stored key.
    if (origin && stored.id == made.id)
        *origin = KeyOrigin::madeNow;
    return stored;
}

EncryptionKeyRecord EncryptionKeyStore::loadOrCreateSealingKey() {
    return loadOrCreate(m_account);
}

QByteArray EncryptionKeyStore::loadOrCreateDatabaseKey() {
    return loadOrCreate(m_databaseAccount).key;
}

EncryptionKeyStoring::DatabaseKey EncryptionKeyStore::loadOrCreateDatabaseKeyWithOrigin() {
    KeyOrigin origin = KeyOrigin::unknown;
    QByteArray bytes = loadOrCreate(m_databaseAccount, &origin).key;
    return {std::move(bytes), origin};
}

QByteArray EncryptionKeyStore::makeDatabaseKey() {
    return randomKey();
}

void EncryptionKeyStore::storePendingDatabaseKey(const QByteArray& key) {
    removeItem(m_pendingDatabaseAccount);
    const EncryptionKeyRecord made{newKeyID(), key};
    // Another process that stored a key in the moment between would have its key win, while the
    // new file is made under ours.
    if (writeItem(made, m_pendingDatabaseAccount).id != made.id)
        throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, SecretStatus::duplicateItem);
}

std::optional<QByteArray> EncryptionKeyStore::pendingDatabaseKey() {
    if (std::optional<EncryptionKeyRecord> pending = readItem(m_pendingDatabaseAccount))
        return pending->key;
    return std::nullopt;
}

void EncryptionKeyStore::promotePendingDatabaseKey() {
    std::optional<EncryptionKeyRecord> pending = readItem(m_pendingDatabaseAccount);
    if (!pending)
        return;
    // The key to come leaves its own item only once the database account holds it: whatever step
    // is cut short, the keyring keeps the key of the file in place.
    removeItem(m_databaseAccount);
    const bool stored = writeItem(*pending, m_databaseAccount).id == pending->id;
    LockedKeyBytes::wipeIfSoleHolder(pending->key);
    if (!stored)
        throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, SecretStatus::duplicateItem);
    removeItem(m_pendingDatabaseAccount);
}

void EncryptionKeyStore::discardSealingKey() {
    removeItem(m_account);
}

EncryptionKeyStoring::HeldKeyCheck EncryptionKeyStore::keepDatabaseKey(const QByteArray& key, std::stop_token giveUp) {
    // Nothing names the database key by its id: one written back gets a new one.
    return keepItem({newKeyID(), key}, m_databaseAccount, std::move(giveUp));
}

EncryptionKeyStoring::HeldKeyCheck EncryptionKeyStore::keepSealingKey(const EncryptionKeyRecord& key,
                                                                      std::stop_token giveUp) {
    return keepItem(key, m_account, std::move(giveUp));
}

EncryptionKeyStoring::HeldKeyCheck EncryptionKeyStore::keepItem(const EncryptionKeyRecord& held, const QString& account,
                                                                std::stop_token giveUp) {
    const SecretLookup found = m_items->lookup(m_service, account, giveUp);
    if (m_newKeyring && (found.status == SecretStatus::success || found.status == SecretStatus::itemNotFound))
        m_newKeyring->keyringFound();
    if (found.status == SecretStatus::success && found.data == held.key)
        return HeldKeyCheck::present;
    const auto noKeyring = [&] { return askForKeyring() ? HeldKeyCheck::keyringRefused : HeldKeyCheck::noKeyring; };
    // Its keyring was deleted, with the item in it.
    if (found.status == SecretStatus::noDefaultCollection)
        return noKeyring();
    if (found.status != SecretStatus::success && found.status != SecretStatus::itemNotFound)
        return HeldKeyCheck::unknown;
    // Another key in the item (a damaged item, or a key someone else stored) opens nothing of this
    // history, whose files open with the held key: it is replaced, never left to win at the next
    // start as a key stored first would.
    const bool missing = found.status == SecretStatus::itemNotFound;
    int status = missing ? m_items->add(m_service, account, held.id, held.key, giveUp)
                         : m_items->replace(m_service, account, held.id, held.key, giveUp);
    if (status == SecretStatus::duplicateItem)
        status = m_items->replace(m_service, account, held.id, held.key, giveUp);
    if (status == SecretStatus::noDefaultCollection)
        return noKeyring();
    if (status != SecretStatus::success) {
        qCDebug(AppLogger::storage(), "Writing the key of account %s back to the Secret Service failed with status %d",
                qUtf8Printable(account), status);
        return HeldKeyCheck::notWrittenBack;
    }
    qCWarning(AppLogger::storage(), "The keyring's item of account %s %s; the key in use is written back to it",
              qUtf8Printable(account), missing ? "was removed" : "held another key");
    return HeldKeyCheck::writtenBack;
}

void EncryptionKeyStore::removeItem(const QString& account) {
    const int status = m_items->remove(m_service, account);
    if (status == SecretStatus::success)
        return;
    qCDebug(AppLogger::storage(), "Removing the key of account %s from the Secret Service failed with status %d",
            qUtf8Printable(account), status);
    throw EncryptionError(EncryptionError::Kind::keychainAccessFailed, status);
}

} // namespace pastframe
