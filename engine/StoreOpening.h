#pragma once

#include "engine/base/Error.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace pastframe {

// One attempt at opening the persistent store, as the engine hands it to the store factory: the
// factory's store asks it whether the program has stopped waiting (quit while a long opening ran),
// tells it how far a long opening has come, tells it what became of a key that the last run held in
// no keyring, and tells it of damage found once the store is in use (a check of the whole file may
// run on after the opening) and of a key the store holds that the keyring lost meanwhile.
// Thread-safe: the store calls it from its own threads; the engine's listeners carry what they hear
// to the GUI thread themselves.
class StoreOpening {
public:
    enum class Step {
        // Every page of the file is checked before anything is written into it.
        checking,
        // The layout of a history made by an older version is brought up to date.
        updating,
    };
    struct Progress {
        Step step = Step::checking;
        // The share done, 0 to 1; none while a step cannot tell.
        std::optional<double> fraction;
    };
    // A key item of the history was missing from the keyring (or held another key) while the store
    // held the key. Told each time an item is written back, and once for each other news until it
    // is; until then the key is held nowhere but in the running program. The last two are told by
    // Delete All Data, which gives the history new keys.
    enum class KeyItemNews {
        // The item holds the key again.
        writtenBack,
        // The keyring refused the write (locked); the store tries again.
        notWrittenBack,
        // The keyring has no keyring left to keep it in (deleted while the program ran): a new one
        // is asked for, the keyring asking the user for its password.
        noKeyring,
        // The user turned the new keyring down (or it could not be made): asked again after
        // kKeyringAskedAgainAfter.
        keyringRefused,
        // Delete All Data deleted the history whose key was told held here only (one of the three
        // above): nothing is lost with that key any more. No key is kept until the deletion's new
        // ones, which wait for a keyring that takes them (now, or at the next start).
        deletedWithHistory,
        // Delete All Data stored the history's new keys in the keyring itself: whatever was told of
        // the keys before is over, and the history is the one recorded since. Told at the end of
        // every deletion.
        keysReplaced,
    };
    static constexpr std::chrono::minutes kKeyringAskedAgainAfter{10};
    // The last run ended while the key of the history was in no keyring (a note beside the history
    // says so), and the opening found out what became of the key. Nothing of it is held by the
    // running program, unlike KeyItemNews: a run that ends so cannot pass the key on.
    enum class LastRunKeyNews {
        // No keyring gave the key (none there, locked, or no keyring service answers): the history
        // recorded until then opens only if the deleted keyring comes back.
        lost,
        // The keyring gave another key, which does not open the history: it was set aside.
        lostAndSetAside,
        // The keyring's key opens the history: the deleted keyring came back.
        back,
        // The user had asked to delete all data, which goes on (or is done) with new keys: nothing
        // is lost with the key.
        deletedAnyway,
    };
    struct Listeners {
        std::function<void(const Progress&)> progress;
        std::function<void(const QString& damage)> damageFound;
        // Left out by listeners that have no use for them.
        std::function<void(KeyItemNews news)> keyItem = {};
        std::function<void(LastRunKeyNews news)> lastRunKey = {};
    };

    // The error an opening ends with once it is cancelled.
    class Cancelled final : public Error {
    public:
        QString domain() const override { return QStringLiteral("Pastframe.StoreOpening"); }
        int code() const override { return 1; }
        QString description() const override { return QStringLiteral("Opening the local history was cancelled."); }
    };

    StoreOpening() = default;
    explicit StoreOpening(Listeners listeners) : m_listeners(std::move(listeners)) {}
    StoreOpening(const StoreOpening&) = delete;
    StoreOpening& operator=(const StoreOpening&) = delete;

    bool isCancelled() const { return m_cancelled.load(); }
    void cancel() { m_cancelled = true; }
    // Throws Cancelled once the attempt is cancelled.
    void throwIfCancelled() const {
        if (isCancelled())
            throw Cancelled();
    }

    void reportProgress(const Progress& progress) const {
        std::lock_guard lock(m_mutex);
        if (m_listeners.progress && !isCancelled())
            m_listeners.progress(progress);
    }
    void reportDamage(const QString& damage) const {
        std::lock_guard lock(m_mutex);
        if (m_listeners.damageFound)
            m_listeners.damageFound(damage);
    }
    void reportKeyItem(KeyItemNews news) const {
        std::lock_guard lock(m_mutex);
        if (m_listeners.keyItem)
            m_listeners.keyItem(news);
    }
    // Told by the opening, on each attempt that finds the note.
    void reportLastRunKey(LastRunKeyNews news) const {
        std::lock_guard lock(m_mutex);
        if (m_listeners.lastRunKey)
            m_listeners.lastRunKey(news);
    }
    // The engine is going: nothing is told any more.
    void forgetListeners() {
        std::lock_guard lock(m_mutex);
        m_listeners = {};
    }

private:
    std::atomic<bool> m_cancelled = false;
    mutable std::mutex m_mutex;
    Listeners m_listeners;
};

} // namespace pastframe
