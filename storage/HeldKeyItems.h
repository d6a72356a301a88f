#pragma once

#include "engine/StoreOpening.h"
#include "storage/EncryptionKeyRecord.h"
#include "storage/EncryptionKeyStoring.h"

#include <QByteArray>
#include <chrono>
#include <memory>
#include <optional>

namespace pastframe {

// Keeps the keys a running store holds in the keyring. The history opens with those keys only, and
// the keyring is the only place they are kept across runs: an item removed (or given another key)
// while the store runs is written back from the key held, so that the next start still opens the
// history. A look costs a round trip to the keyring, so it is made once per interval at most while
// the store writes, and once more as the store closes. Used on the store's worker only.
class HeldKeyItems {
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{30000};

    HeldKeyItems(EncryptionKeyStoring& keys, std::chrono::milliseconds interval, std::shared_ptr<StoreOpening> opening);

    // Whether a look is due: never made, or made an interval ago or more.
    bool isDue() const;
    // Looks at both items now (the sealing key's only while the store holds it) and tells the
    // engine what it found.
    void keep(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey);

private:
    EncryptionKeyStoring& m_keys;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<StoreOpening> m_opening;
    std::optional<std::chrono::steady_clock::time_point> m_lastLook;
    // The keyring refused an item and the engine was told: said once until the items are whole again.
    bool m_toldRefusal = false;
};

} // namespace pastframe
