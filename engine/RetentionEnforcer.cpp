#include "engine/RetentionEnforcer.h"

#include "engine/OstrelRetentionPeriod.h"
#include "engine/base/Clock.h"
#include "engine/base/Error.h"

namespace pastframe {

RetentionEnforcer::RetentionEnforcer(const OstrelSettings& settings, Scheduler& scheduler, const Clock& clock,
                                     EngineWorkers& workers, Hooks hooks)
    : m_settings(settings), m_scheduler(scheduler), m_clock(clock), m_workers(workers), m_hooks(std::move(hooks)) {}

RetentionEnforcer::Outcome RetentionEnforcer::applyTo(MemoryFrameStoring& store, Date cutoff,
                                                      const std::function<bool()>& stopped) {
    // Every store call is one short transaction: a frame to store waits for one batch at most.
    Outcome outcome;
    for (;;) {
        const int64_t marked = store.markFramesDeletedInBatch(cutoff, kBatchSize);
        outcome.markedFrames += marked;
        if (marked > 0) {
            while (store.purgeDeletedFrames() > 0) {
            }
        }
        if (marked != kBatchSize || (stopped && stopped()))
            break;
    }
    for (;;) {
        const int64_t deleted = store.deleteAudioChunksInBatch(cutoff, kBatchSize);
        outcome.deletedChunks += deleted;
        if (deleted != kBatchSize || (stopped && stopped()))
            break;
    }
    outcome.removedSetAsideHistories = store.removeSetAsideHistories(cutoff);
    return outcome;
}

std::shared_ptr<MemoryFrameStoring> RetentionEnforcer::usableStore() const {
    std::shared_ptr<MemoryFrameStoring> store = m_hooks.store();
    if (!store || store->damageDescription())
        return nullptr;
    return store;
}

qint64 RetentionEnforcer::enforce(Date now) {
    const std::optional<Date> cutoff = cutoffDate(m_settings.retentionPeriod(), now);
    if (!cutoff || !mayDelete(now, *cutoff))
        return 0;
    const std::shared_ptr<MemoryFrameStoring> store = usableStore();
    if (!store)
        return 0;
    try {
        const Outcome outcome = applyTo(*store, *cutoff);
        m_hooks.applied(*cutoff, outcome);
        return outcome.markedFrames;
    } catch (const std::exception& error) {
        m_hooks.failed(error);
        return 0;
    }
}

void RetentionEnforcer::enforceInBackground(Date now, Handler done) {
    const std::optional<Date> cutoff = cutoffDate(m_settings.retentionPeriod(), now);
    std::shared_ptr<MemoryFrameStoring> store = cutoff && mayDelete(now, *cutoff) ? usableStore() : nullptr;
    if (!store) {
        if (done)
            QMetaObject::invokeMethod(
                &m_workers, [done] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    m_workers.run<Outcome>(
        m_workers.store(),
        [store, cutoff = *cutoff, stopped = m_stopped] {
            return applyTo(*store, cutoff, [stopped] { return stopped->load(); });
        },
        [this, cutoff = *cutoff, done = std::move(done)](WorkOutcome<Outcome> outcome) {
            std::optional<QString> failure;
            if (outcome.value)
                m_hooks.applied(cutoff, *outcome.value);
            else
                failure = withException(
                    outcome.error, [&](const std::exception& error) { return m_hooks.failed(error); },
                    [&] { return describeException(outcome.error); });
            if (done)
                done(failure);
        });
}

void RetentionEnforcer::schedulePurgeLoop() {
    const quint64 generation = ++m_purgeGeneration;
    *m_stopped = false;
    // The loop waits first; a stopped loop ends at once, also while it waits.
    m_purgeTask = m_scheduler.schedule(kPurgeInterval, [this, generation] { runPurgePass(generation); });
}

void RetentionEnforcer::stopPurgeLoop() {
    ++m_purgeGeneration;
    m_purgeTask.reset();
    *m_stopped = true;
}

void RetentionEnforcer::runPurgePass(quint64 generation) {
    std::shared_ptr<MemoryFrameStoring> store = m_hooks.store();
    if (generation != m_purgeGeneration || !store)
        return;
    m_workers.run<std::monostate>(
        m_workers.store(),
        [store] {
            try {
                store->purgeDeletedFrames();
            } catch (const std::exception&) {
                // The retention pass after it tries again and reports.
            }
        },
        [this, generation](WorkOutcome<std::monostate>) {
            if (generation != m_purgeGeneration || !m_hooks.store())
                return;
            // The store's part of the pass runs on its worker too: the interface never waits for it.
            enforceInBackground(m_clock.now(), [this, generation](const std::optional<QString>&) {
                if (generation != m_purgeGeneration)
                    return;
                m_purgeTask = m_scheduler.schedule(kPurgeInterval, [this, generation] { runPurgePass(generation); });
            });
        });
}

} // namespace pastframe
