#pragma once

#include "engine/EngineWorkers.h"
#include "engine/MemoryFrameStoring.h"
#include "engine/OstrelSettings.h"
#include "engine/Scheduler.h"
#include "engine/base/Date.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

class Clock;

// Keeps the history within the retention period the user chose: a pass on demand, and a purge
// loop that every minute finishes what earlier passes marked and then applies the period again.
// Knows the store only through `Hooks::store`, so a closed or replaced store is never touched.
class RetentionEnforcer {
public:
    static constexpr std::chrono::milliseconds kPurgeInterval{60000};
    // Frames marked (and then purged), or audio chunks deleted, per store call: a history that
    // aged out while the program was not running is removed beside the recording, a batch at a time.
    static constexpr int64_t kBatchSize = 200;

    // What one pass changed in the store.
    struct Outcome {
        qint64 markedFrames = 0;
        qint64 deletedChunks = 0;
        qint64 removedSetAsideHistories = 0;
    };

    struct Hooks {
        // The store to work on; none while it is closed.
        std::function<std::shared_ptr<MemoryFrameStoring>()> store;
        // A pass ended in the store; the published history follows `cutoff`.
        std::function<void(Date cutoff, const Outcome& outcome)> applied;
        // A pass failed; returns the description to hand on.
        std::function<QString(const std::exception& error)> failed;
        // Whether history before `cutoff` may be deleted now; absent: always.
        std::function<bool(Date now, Date cutoff)> mayDelete;
    };

    RetentionEnforcer(const OstrelSettings& settings, Scheduler& scheduler, const Clock& clock, EngineWorkers& workers,
                      Hooks hooks);

    // Applies the period on the calling thread; returns the number of frames it removed.
    qint64 enforce(Date now);
    // The same pass with the store's work on the store's worker; `done` runs on the workers'
    // thread with the failure's description, or none.
    using Handler = std::function<void(const std::optional<QString>& error)>;
    void enforceInBackground(Date now, Handler done);

    // Starts the purge loop afresh; its first pass comes after one interval.
    void schedulePurgeLoop();
    // Ends the loop at once, also while a pass is out on the worker: the pass stops after its
    // batch (the program quits).
    void stopPurgeLoop();
    bool isPurgeLoopScheduled() const { return m_purgeTask != nullptr; }

    // Batch after batch until nothing older than the cutoff is left, or `stopped` says so.
    static Outcome applyTo(MemoryFrameStoring& store, Date cutoff, const std::function<bool()>& stopped = {});

private:
    // A damaged store is left as it is, so that what it still holds can be saved.
    std::shared_ptr<MemoryFrameStoring> usableStore() const;
    bool mayDelete(Date now, Date cutoff) const { return !m_hooks.mayDelete || m_hooks.mayDelete(now, cutoff); }
    void runPurgePass(quint64 generation);

    const OstrelSettings& m_settings;
    Scheduler& m_scheduler;
    const Clock& m_clock;
    EngineWorkers& m_workers;
    Hooks m_hooks;
    ScheduledCallHandle m_purgeTask;
    quint64 m_purgeGeneration = 0;
    // Set once the loop is stopped: background passes out on the worker end after their batch.
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
};

} // namespace pastframe
