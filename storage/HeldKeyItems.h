#pragma once

#include "engine/StoreOpening.h"
#include "storage/EncryptionKeyRecord.h"
#include "storage/EncryptionKeyStoring.h"
#include "storage/LockedKeyBytes.h"
#include "storage/SerialQueue.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace pastframe {

// Keeps the keys a running store holds in the keyring. The history opens with those keys only, and
// the keyring is the only place they are kept across runs: an item removed (or given another key)
// while the store runs is written back from the key held, so that the next start still opens the
// history. A look costs a round trip to the keyring, so it is made once per interval at most while
// the store writes, at once when the keyring says it changed, and once more as the store closes.
// While a key is held nowhere else because the keyring has no keyring left to keep it in, a note
// beside the history says so, so that a next start that finds its key lost can say how it was lost.
//
// The looks run on a worker of their own, with copies of the keys: a keyring that does not answer
// (each call is given up after a few seconds) holds up no write of the store, and so no frame of the
// recording. Only the store that holds the history hands keys over. Thread-safe.
class HeldKeyItems {
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{30000};

    // How long the keyring is waited for. A keyring that does not answer in time is taken to be
    // silent: a look is given up then, and a close makes no further call once the look under way
    // went unanswered, so that a quit waits for a silent keyring once, never twice.
    struct KeyringWaits {
        // One look, both items and every call included.
        std::chrono::milliseconds look{5000};
        // The close, a look under way and the last look included.
        std::chrono::milliseconds close{5000};
    };

    // `notePath` empty: no note is kept.
    HeldKeyItems(EncryptionKeyStoring& keys, std::chrono::milliseconds interval, KeyringWaits waits,
                 std::shared_ptr<StoreOpening> opening, QString notePath = {});
    // Looks queued and not run yet are dropped; a look under way ends first.
    ~HeldKeyItems();
    HeldKeyItems(const HeldKeyItems&) = delete;
    HeldKeyItems& operator=(const HeldKeyItems&) = delete;

    // The keys the history's files open with from now on (the sealing key's only once the store holds
    // it), copied: the looks from now on make sure of them. Never waits for a look.
    void hold(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey);
    // Delete All Data gave the history these new keys and stored them in the keyring itself: they are
    // held in the place of the deleted history's, and whatever was said or noted of those is over.
    void holdReplacement(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey);
    // Delete All Data deleted the history and is about to change its keys in the keyring itself: no
    // look may write the deleted history's keys back meanwhile. Waits for a look under way to end; no
    // look is made until keys are held again. A key told held here only is told to go with the history.
    void releaseForDeletion();

    // A look on the worker when one is due (never made, or made an interval ago or more): the store
    // wrote. Never waits.
    void lookWhenDue();
    // A look on the worker now, whatever the interval: the keyring may have changed. Never waits.
    void lookNow();
    // The store closes: a look queued gives way to this one, which waits for a look under way, looks
    // at both items one last time (unless the look under way found the keyring silent) and lets the
    // keys go, their bytes overwritten. Waits for the keyring no longer than the close's wait in all,
    // and returns how long it waited.
    std::chrono::milliseconds lookLastAndRelease();
    // Waits until the looks queued so far have run.
    void finishLooks() { m_worker.drain(); }

private:
    struct Keys {
        Keys(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey);

        LockedKeyBytes database;
        // None until the store holds the sealing key.
        std::unique_ptr<LockedKeyBytes> sealingBytes;
        QString sealingID;
    };

    void queueLook(bool onlyWhenDue);
    // On the worker: the look that was queued, with the keys held when it starts.
    void lookOnWorker();
    // Looks at both items (the sealing key's only while the store holds it) within the look's wait,
    // tells the engine what it found and notes whether the keyring answered. Called with
    // m_lookMutex held.
    void makeLook(const Keys& keys);
    void keep(const Keys& keys, std::stop_token giveUp);
    // Whether the note now says what it is asked to.
    bool writeNote(bool heldOnlyHere);
    void report(StoreOpening::KeyItemNews news) const;

    EncryptionKeyStoring& m_keys;
    const std::chrono::milliseconds m_interval;
    const KeyringWaits m_waits;
    const std::shared_ptr<StoreOpening> m_opening;
    const QString m_notePath;

    // What a look starts from, handed over by the store's worker without waiting for a look.
    std::mutex m_mutex;
    std::shared_ptr<const Keys> m_held;
    std::optional<std::chrono::steady_clock::time_point> m_lastLook;
    // A look is queued and has not started: one is enough however many reasons come meanwhile.
    bool m_lookQueued = false;
    // A look is making its calls to the keyring.
    bool m_looking = false;
    // The store closes: the last look takes the place of any queued.
    bool m_closing = false;
    // Requested once the close has waited for the keyring as long as it may: a look under way is
    // given up then.
    std::stop_source m_closeWaitOver;

    // Held for the whole of a look, and while what was told changes hands: a deletion that waits for
    // it knows that no look is under way.
    std::mutex m_lookMutex;
    // What the engine was last told while a key is held here only; said once each until the items
    // are whole again.
    std::optional<StoreOpening::KeyItemNews> m_told;
    // Whether the note beside the history says that its keyring is gone.
    bool m_noted = false;
    // The last look was given up: the keyring did not answer it in time.
    bool m_lastLookUnanswered = false;

    // Last, so that it stops before the members its looks use go.
    SerialQueue m_worker;
};

} // namespace pastframe
