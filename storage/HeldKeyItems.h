#pragma once

#include "engine/StoreOpening.h"
#include "storage/EncryptionKeyRecord.h"
#include "storage/EncryptionKeyStoring.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace pastframe {

// Keeps the keys a running store holds in the keyring. The history opens with those keys only, and
// the keyring is the only place they are kept across runs: an item removed (or given another key)
// while the store runs is written back from the key held, so that the next start still opens the
// history. A look costs a round trip to the keyring, so it is made once per interval at most while
// the store writes, at once when the keyring says it changed, and once more as the store closes.
// While a key is held nowhere else because the keyring has no keyring left to keep it in, a note
// beside the history says so, so that a next start that finds its key lost can say how it was lost.
// Used on the store's worker only.
class HeldKeyItems {
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{30000};

    // `notePath` empty: no note is kept.
    HeldKeyItems(EncryptionKeyStoring& keys, std::chrono::milliseconds interval, std::shared_ptr<StoreOpening> opening,
                 QString notePath = {});

    // Whether a look is due: never made, or made an interval ago or more.
    bool isDue() const;
    // Looks at both items now (the sealing key's only while the store holds it) and tells the
    // engine what it found.
    void keep(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey);

private:
    // Whether the note now says what it is asked to.
    bool writeNote(bool heldOnlyHere);

    EncryptionKeyStoring& m_keys;
    std::chrono::milliseconds m_interval;
    std::shared_ptr<StoreOpening> m_opening;
    QString m_notePath;
    std::optional<std::chrono::steady_clock::time_point> m_lastLook;
    // What the engine was last told while a key is held here only; said once each until the items
    // are whole again.
    std::optional<StoreOpening::KeyItemNews> m_told;
    // Whether the note beside the history says that its keyring is gone.
    bool m_noted = false;
};

} // namespace pastframe
