#include "storage/EncryptionKeyStore.h"
#include "storage/EncryptionError.h"

#include "tests/storage/FakeSecretItemStore.h"
#include "tests/support/LogCapture.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace pastframe {
namespace {

using testing::FakeSecretItemStore;

const QString kService = QStringLiteral("com.tovermil.Pastframe");

class EncryptionKeyStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSecretItemStore> m_items = std::make_shared<FakeSecretItemStore>();
    EncryptionKeyStore m_store{m_items, kService};

    template <typename Body> EncryptionError expectError(Body&& body) {
        try {
            body();
        } catch (const EncryptionError& error) {
            return error;
        }
        ADD_FAILURE() << "no EncryptionError";
        return EncryptionError(EncryptionError::Kind::unsupportedFormat);
    }
};

TEST_F(EncryptionKeyStoreTest, TheFirstUseMakesTwoKeysAndLaterUsesReadThemBack) {
    EXPECT_EQ(m_store.account(), QStringLiteral("gneavv-wnyq-h9"));
    EXPECT_EQ(m_store.databaseAccount(), QStringLiteral("gneavv-wnyq-h9.database"));

    const EncryptionKeyRecord sealing = m_store.loadOrCreateSealingKey();
    const QByteArray database = m_store.loadOrCreateDatabaseKey();
    EXPECT_EQ(sealing.key.size(), 32);
    EXPECT_EQ(database.size(), 32);
    EXPECT_NE(sealing.key, database);
    EXPECT_EQ(QUuid::fromString(sealing.id).toString(QUuid::WithoutBraces).toUpper(), sealing.id);
    EXPECT_EQ(m_items->count(), 2);

    EncryptionKeyStore later(m_items, kService);
    EXPECT_EQ(later.loadOrCreateSealingKey(), sealing);
    EXPECT_EQ(later.loadOrCreateDatabaseKey(), database);
    const std::optional<FakeSecretItemStore::Item> databaseItem = m_items->item(kService, m_store.databaseAccount());
    ASSERT_TRUE(databaseItem);
    EXPECT_NE(databaseItem->label, sealing.id) << "each key has its own id";
    EXPECT_EQ(m_items->adds, 2);
}

TEST_F(EncryptionKeyStoreTest, AnUnreachableOrLockedKeyringIsAnErrorAndNoKeyIsMade) {
    for (int status : {SecretStatus::notAvailable, SecretStatus::interactionNotAllowed, SecretStatus::authFailed,
                       SecretStatus::internalFailure}) {
        SCOPED_TRACE(status);
        m_items->lookupFailure = status;
        const EncryptionError error = expectError([&] { m_store.loadOrCreateDatabaseKey(); });
        EXPECT_EQ(error.kind(), EncryptionError::Kind::keychainAccessFailed);
        EXPECT_TRUE(error.isKeyringUnavailable());
        EXPECT_EQ(error.status(), status);
    }
    EXPECT_EQ(m_items->adds, 0);
}

TEST_F(EncryptionKeyStoreTest, AKeyringThatStaysLockedAddsNoLogLineAtEachAttempt) {
    // The store is opened again every half minute while the keyring stays locked; the error each
    // attempt throws is said (once a minute at most) by whoever waits for the store.
    testing::LogCapture log;
    for (int attempt = 0; attempt < 4; ++attempt) {
        m_items->lookupFailure = SecretStatus::interactionNotAllowed;
        m_items->addFailure.reset();
        expectError([&] { m_store.loadOrCreateDatabaseKey(); });
        m_items->lookupFailure.reset();
        m_items->addFailure = SecretStatus::interactionNotAllowed;
        expectError([&] { m_store.loadOrCreateSealingKey(); });
    }
    EXPECT_TRUE(log.eventsThatMatter().isEmpty()) << qPrintable(log.eventsThatMatter().join(QChar('\n')));
    EXPECT_EQ(m_items->count(), 0);
}

TEST_F(EncryptionKeyStoreTest, ADamagedItemIsReportedAndNotReplaced) {
    const struct {
        const char* name;
        FakeSecretItemStore::Item item;
    } cases[] = {
        {"no label", {std::nullopt, QByteArray(32, 'k')}},
        {"empty label", {QString(), QByteArray(32, 'k')}},
        {"no secret", {QStringLiteral("ID"), std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_items->put(kService, m_store.account(), c.item);
        const EncryptionError error = expectError([&] { m_store.loadOrCreateSealingKey(); });
        EXPECT_EQ(error.kind(), EncryptionError::Kind::keyDataCorrupted);
        EXPECT_FALSE(error.isKeyringUnavailable());
    }
    EXPECT_EQ(m_items->adds, 0);
}

TEST_F(EncryptionKeyStoreTest, AKeyStoredFirstByAnotherProcessIsKeptAndUsed) {
    const EncryptionKeyRecord theirs{QStringLiteral("THEIR-ID"), QByteArray(32, 't')};
    m_items->beforeAdd = [&] { m_items->put(kService, m_store.account(), {theirs.id, theirs.key}); };

    EXPECT_EQ(m_store.loadOrCreateSealingKey(), theirs);
    const std::optional<FakeSecretItemStore::Item> stored = m_items->item(kService, m_store.account());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, theirs.key) << "the stored key was not overwritten";
}

TEST_F(EncryptionKeyStoreTest, AFailedAddIsAnErrorAndTheNewKeyIsDropped) {
    m_items->addFailure = SecretStatus::interactionNotAllowed;
    const EncryptionError error = expectError([&] { m_store.loadOrCreateSealingKey(); });
    EXPECT_EQ(error.status(), SecretStatus::interactionNotAllowed);
    EXPECT_EQ(m_items->count(), 0);
}

TEST(EncryptionError, DescriptionsAreTheFixedTexts) {
    // Plain words with what to do; never the other platform's status numbers.
    for (int status : {SecretStatus::notAvailable, SecretStatus::interactionNotAllowed, SecretStatus::authFailed,
                       SecretStatus::internalFailure}) {
        const QString text = EncryptionError(EncryptionError::Kind::keychainAccessFailed, status).description();
        EXPECT_TRUE(text.contains(QStringLiteral("keyring"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("try again"))) << qPrintable(text);
        EXPECT_FALSE(text.contains(QString::number(status))) << qPrintable(text);
        EXPECT_FALSE(text.contains(QStringLiteral("Keychain"))) << qPrintable(text);
    }
    EXPECT_TRUE(EncryptionError(EncryptionError::Kind::keychainAccessFailed, SecretStatus::interactionNotAllowed)
                    .description()
                    .contains(QStringLiteral("locked")));
    EXPECT_EQ(EncryptionError(EncryptionError::Kind::keyDataCorrupted).description(),
              QStringLiteral("The encryption key in the keyring could not be read."));
    EXPECT_EQ(EncryptionError(EncryptionError::Kind::unsupportedFormat).description(),
              QStringLiteral("An encrypted file used an unsupported format."));
}

} // namespace
} // namespace pastframe
