#pragma once

#include "storage/EncryptionKeyStoring.h"

namespace pastframe::testing {

// Two fixed keys, for a store that a test and a helper process open in turn. Deleting all data
// keeps them: a test of the new keys uses EncryptionKeyStore over a FakeSecretItemStore.
class FixedKeyStore final : public EncryptionKeyStoring {
public:
    EncryptionKeyRecord loadOrCreateSealingKey() override {
        return {QStringLiteral("FIXED-SEALING-KEY"), QByteArray(32, '\x5a')};
    }
    QByteArray loadOrCreateDatabaseKey() override { return QByteArray(32, '\x3c'); }
    QByteArray makeDatabaseKey() override { return loadOrCreateDatabaseKey(); }
    void storePendingDatabaseKey(const QByteArray&) override {}
    std::optional<QByteArray> pendingDatabaseKey() override { return std::nullopt; }
    void promotePendingDatabaseKey() override {}
    void discardSealingKey() override {}
    HeldKeyCheck keepDatabaseKey(const QByteArray&, std::stop_token = {}) override { return HeldKeyCheck::present; }
    HeldKeyCheck keepSealingKey(const EncryptionKeyRecord&, std::stop_token = {}) override {
        return HeldKeyCheck::present;
    }
};

} // namespace pastframe::testing
