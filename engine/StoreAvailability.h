#pragma once

#include "engine/EngineNotices.h"
#include "engine/EngineWorkers.h"
#include "engine/HistoryKeyAtQuit.h"
#include "engine/MemoryFrameStoring.h"
#include "engine/OstrelServices.h"
#include "engine/OstrelSettings.h"
#include "engine/RepeatedLines.h"
#include "engine/Scheduler.h"
#include "engine/StoreFailure.h"
#include "engine/StoreOpening.h"
#include "engine/base/Clock.h"

#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pastframe {

// Whether the local history can be used: opens it on the store's worker (the tray and everything
// else come up meanwhile), falls back to a store that keeps nothing when the first opening fails,
// opens it again later when the cause may pass (a full disk, a locked keyring), refuses writes to
// a damaged one, and tells the user of each of these once. The engine decides what recording does
// about it, through the hooks. Lives on the GUI thread with the engine that owns it.
class StoreAvailability {
public:
    // A store that could not open for a passing reason is tried again this often.
    static constexpr std::chrono::milliseconds kRetryInterval{30000};

    enum class OpeningAttempt { first, retry };

    // Called on the GUI thread.
    struct Hooks {
        // The engine shuts down: nothing more is opened, and a late opening is closed at once.
        std::function<bool()> isStopping;
        // What the opening does now, for the tray's menu; empty once it has ended.
        std::function<void(const QString& status)> status;
        // A store is in use: a healthy one, or a damaged one that is read but not written.
        std::function<void(OpeningAttempt attempt, bool damaged)> adopted;
        // The opening failed; after the first, the fallback store is in use.
        std::function<void(OpeningAttempt attempt)> failed;
        // The check that runs on after an opening found damage: recording must stop.
        std::function<void()> damageFound;
        // historyKeyAtQuit() changed.
        std::function<void()> keyHeldOnlyInMemoryChanged;
    };

    StoreAvailability(OstrelServices::PersistentStoreFactory makePersistent, OstrelServices::StoreFactory makeFallback,
                      const OstrelSettings& settings, Scheduler& scheduler, const Clock& clock, EngineWorkers& workers,
                      EngineNotices& notices, QObject& context, Hooks hooks);
    StoreAvailability(const StoreAvailability&) = delete;
    StoreAvailability& operator=(const StoreAvailability&) = delete;

    void openInBackground(OpeningAttempt attempt);
    // What kept the store from opening may have gone (the keyring announced a change: a keyring
    // made or unlocked, its service started): a store waiting for its next try is tried at once, and
    // one being tried now is tried once more at once should this try fail.
    void tryAgainNow();
    // Shutting down: no reopening any more, and an opening still running gives up.
    void stop();
    // The engine goes: an opening still running gives up and tells nobody any more.
    void abandon();

    const std::shared_ptr<MemoryFrameStoring>& store() const { return m_store; }
    bool isOpening() const { return m_isOpening; }
    bool isReopenPending() const { return m_reopenTask != nullptr; }
    // Why recording is refused ("Could not initialize local history: …"), while it is.
    std::optional<QString> unavailableReason() const;
    // The same failure, with its cause: the store did not open, or it is damaged.
    const std::optional<StoreFailure>& unavailability() const { return m_unavailable; }
    // The store did not open because the keyring is locked: it opens once the user unlocks it.
    bool waitsForKeyringUnlock() const {
        return m_unavailable && m_unavailable->cause == StoreFailureCause::keyringLocked;
    }

    // A full disk or a locked keyring met by a write: waited out. Whether `error` is such a one.
    bool isPassingFailure(std::exception_ptr error) const;
    // Tells the user of the failure, unless its cause is the one told last.
    void noticeFailureOnce(std::exception_ptr error);
    // The store took a write again: the notice of the trouble is replaced.
    void noticeRecovered(bool recording);
    // Another notice in the same place told the user that recording goes on.
    void noticeRecoveryTold() { m_noticedCause.reset(); }
    // Whether the store in use found Delete All Data unfinished when it opened; handed out once.
    bool takeDeletionFoundAtOpening() { return std::exchange(m_deletionFoundAtOpening, false); }
    // What ending the program now would do to the history, from what the store said last of its keys
    // in the keyring: a key in no keyring (deleted, or refused by a locked keyring) and not yet back
    // is lost with the program, and with it the history, unless Delete All Data deleted that history
    // since.
    HistoryKeyAtQuit historyKeyAtQuit() const;
    // Tells the user what the store last said of its keys in the keyring, if it said anything since.
    // Called by itself on the GUI thread; by the engine once more after the store closed, since the
    // close looks at the keys one last time.
    void tellKeyItemNews(EngineNotices::Delivery delivery);
    // The program ends: the notice that stays on screen while the key is held nowhere but in the
    // program gives way to what became of the history with it (lost, or deleted as asked).
    void tellKeyAtQuit();

private:
    std::shared_ptr<StoreOpening> makeOpening(quint64 generation);
    void opened(OpeningAttempt attempt, quint64 generation, WorkOutcome<std::shared_ptr<MemoryFrameStoring>> outcome);
    void firstOpeningFailed(std::exception_ptr error);
    void adopt(std::shared_ptr<MemoryFrameStoring> store, OpeningAttempt attempt, quint64 generation);
    void refuseWritesToDamagedStore(const QString& damage);
    void damageFoundLater(const QString& damage, quint64 generation);
    void scheduleReopen();
    void noticeFailure(StoreFailureCause cause, const QString& description);
    // The opening set the earlier history aside: the user hears why, where it is and what to do.
    void noticeHistorySetAside();
    // The opening finished a deletion of all data that the last run left unfinished.
    void noticeDeletionFinished();
    // What became of the key that the last run held in no keyring, in the place of the notice that
    // run left on screen: killed, it could not replace it itself (tellKeyAtQuit).
    void tellLastRunKey(StoreOpening::LastRunKeyNews news);

    OstrelServices::PersistentStoreFactory m_makePersistent;
    OstrelServices::StoreFactory m_makeFallback;
    const OstrelSettings& m_settings;
    Scheduler& m_scheduler;
    const Clock& m_clock;
    EngineWorkers& m_workers;
    EngineNotices& m_notices;
    QObject& m_context;
    Hooks m_hooks;

    std::shared_ptr<MemoryFrameStoring> m_store;
    std::optional<StoreFailure> m_unavailable;
    // The attempt at opening the store that runs now, and the one that opened the store in use.
    std::shared_ptr<StoreOpening> m_opening;
    std::shared_ptr<StoreOpening> m_adoptedOpening;
    quint64 m_adoptedGeneration = 0;
    quint64 m_generation = 0;
    bool m_isOpening = false;
    // An opening (first or retry) runs on the store's worker.
    bool m_openingInFlight = false;
    // tryAgainNow() came while an opening ran: a failure is tried again at once, not after
    // kRetryInterval.
    bool m_tryAgainAtOnce = false;
    ScheduledCallHandle m_reopenTask;
    // The cause of the last storage notice shown, so that a retry failing alike stays quiet.
    std::optional<StoreFailureCause> m_noticedCause;
    // A retry every 30 s that fails alike is logged once a minute.
    RepeatedLines m_failedRetries;
    bool m_deletionFoundAtOpening = false;
    // What the store said last of its keys, from its worker, until it is told.
    std::mutex m_keyItemMutex;
    std::optional<StoreOpening::KeyItemNews> m_keyItemNews;
    // The store said its keys were replaced since the engine last heard it, whatever it said after.
    bool m_keysReplacedUntold = false;
    // Where the key that the store told of last is.
    enum class HeldKey {
        inKeyring,
        onlyInMemory,
        // Held nowhere but in the program, and of a history that Delete All Data deleted since.
        ofDeletedHistory,
    };
    HeldKey m_heldKey = HeldKey::inKeyring;
    // Delete All Data gave the history its keys in this run: it holds only what was recorded since.
    bool m_keysFromDeletion = false;
    std::optional<StoreOpening::LastRunKeyNews> m_lastRunKeyTold;
};

} // namespace pastframe
