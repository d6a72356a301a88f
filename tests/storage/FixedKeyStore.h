#pragma once

#include "storage/EncryptionKeyStoring.h"

namespace pastframe::testing {

// Two fixed keys, for a store that a test and a helper process open in turn.
class FixedKeyStore final : public EncryptionKeyStoring {
public:
    EncryptionKeyRecord loadOrCreateSealingKey() override {
        return {QStringLiteral("FIXED-SEALING-KEY"), QByteArray(32, '\x5a')};
    }
    QByteArray loadOrCreateDatabaseKey() override { return QByteArray(32, '\x3c'); }
};

} // namespace pastframe::testing
