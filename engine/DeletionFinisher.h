#pragma once

#include "engine/EngineNotices.h"
#include "engine/EngineWorkers.h"
#include "engine/MemoryFrameStoring.h"
#include "engine/Scheduler.h"
#include "engine/StoreFailure.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

// Sees Delete All Data through when the store could not finish it at once (a full disk, a locked
// keyring): tries again on the store's worker every 30 seconds, whether or not anything is being
// recorded (a window of the program in front records nothing), tells the user once per cause what
// is left and why, and says when it is done. Lives on the GUI thread with the engine that owns it.
class DeletionFinisher {
public:
    static constexpr std::chrono::milliseconds kRetryInterval{30000};

    // What a deletion that is held up left of the history it was asked for.
    enum class HistoryLeft { gone, kept };

    struct Hooks {
        // The store to finish the deletion in; none while it is closed.
        std::function<std::shared_ptr<MemoryFrameStoring>()> store;
        // The history the deletion was asked for is gone only now: the store had kept it.
        std::function<void()> historyDeleted;
        // Whether anything is being recorded, for the notice that the deletion is done.
        std::function<bool()> isRecording;
        // The notice that the deletion is done said that recording goes on. It takes the place of
        // the notice of any trouble of the store's before it, which needs no other word now.
        std::function<void()> toldRecordingAgain;
        // heldUpBy() may have changed.
        std::function<void()> heldUpChanged;
    };

    DeletionFinisher(Scheduler& scheduler, EngineWorkers& workers, EngineNotices& notices, Hooks hooks);
    DeletionFinisher(const DeletionFinisher&) = delete;
    DeletionFinisher& operator=(const DeletionFinisher&) = delete;

    // The user confirmed Delete All Data; the store is about to run it.
    void begin();
    // The store ran it: done (no error), or held up by `error`.
    void ran(std::exception_ptr error, HistoryLeft history);
    // An opening found Delete All Data unfinished and finishes it: whether anything holds it up
    // is found out now, and the user is told when it is done.
    void resume();
    // A write to the store failed while the deletion is under way: every write waits for it, so
    // what held the write up holds the deletion up.
    void heldUp(std::exception_ptr error);
    // A write went through: the store finishes the deletion before any write, so it is done.
    void storeWrote();
    bool isUnderWay() const { return m_state != State::none; }
    // What held the deletion up last, until it is done: nothing is stored meanwhile, since every
    // write waits for it. A try under way keeps the failure of the one before.
    const std::optional<StoreFailure>& heldUpBy() const { return m_heldUpBy; }
    // The engine shuts down: no more tries.
    void stop();

private:
    enum class State { none, running, heldUp };

    void attempt();
    void finished();

    Scheduler& m_scheduler;
    EngineWorkers& m_workers;
    EngineNotices& m_notices;
    Hooks m_hooks;
    State m_state = State::none;
    HistoryLeft m_history = HistoryLeft::gone;
    std::optional<StoreFailure> m_heldUpBy;
    bool m_stopped = false;
    // The cause the user was told of, so that tries failing alike stay quiet.
    std::optional<StoreFailureCause> m_toldCause;
    // The user heard that the deletion goes on, and hears when it is done.
    bool m_endToBeTold = false;
    ScheduledCallHandle m_retry;
    // Tries out on the worker that a later deletion made stale.
    quint64 m_generation = 0;
};

} // namespace pastframe
