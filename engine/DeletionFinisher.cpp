#include "engine/DeletionFinisher.h"

#include "engine/StoreNotices.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"

namespace pastframe {

DeletionFinisher::DeletionFinisher(Scheduler& scheduler, EngineWorkers& workers, EngineNotices& notices, Hooks hooks)
    : m_scheduler(scheduler), m_workers(workers), m_notices(notices), m_hooks(std::move(hooks)) {}

void DeletionFinisher::begin() {
    ++m_generation;
    m_retry.reset();
    m_state = State::running;
    m_history = HistoryLeft::gone;
}

void DeletionFinisher::ran(std::exception_ptr error, HistoryLeft history) {
    if (m_state == State::none)
        return;
    if (!error) {
        finished();
        return;
    }
    m_history = history;
    heldUp(error);
}

void DeletionFinisher::resume() {
    begin();
    // The opening told the user that it finishes the deletion, maybe after an earlier run told that
    // it was not finished: the end is told too, or those would be the last word.
    m_endToBeTold = true;
    attempt();
}

void DeletionFinisher::heldUp(std::exception_ptr error) {
    if (m_state == State::none || m_stopped)
        return;
    m_state = State::heldUp;
    m_heldUpBy = StoreFailure::of(error);
    const StoreFailureCause cause = m_heldUpBy->cause;
    if (m_toldCause != cause) {
        m_toldCause = cause;
        const QString description = m_heldUpBy->description;
        qCWarning(AppLogger::storage(), "Delete All Data is not finished (%s); it is tried again every %lld seconds",
                  qUtf8Printable(description), qlonglong(kRetryInterval.count() / 1000));
        m_notices.post(StoreNotices::deletionHeldUp(cause, description, m_history == HistoryLeft::kept));
    }
    // Waiting does not mend a damaged history; its deletion goes on at the next start.
    if (cause != StoreFailureCause::damaged && !m_retry)
        m_retry = m_scheduler.schedule(kRetryInterval, [this] {
            m_retry.reset();
            attempt();
        });
    if (m_hooks.heldUpChanged)
        m_hooks.heldUpChanged();
}

void DeletionFinisher::storeWrote() {
    // A write that went through while the deletion was still running came after it: its outcome
    // is on its way.
    if (m_state == State::heldUp)
        finished();
}

void DeletionFinisher::stop() {
    m_stopped = true;
    ++m_generation;
    m_retry.reset();
}

void DeletionFinisher::attempt() {
    std::shared_ptr<MemoryFrameStoring> store = m_hooks.store();
    if (m_stopped || !store)
        return;
    const quint64 generation = m_generation;
    m_workers.run<bool>(
        m_workers.store(),
        [store] {
            store->finishDeletingAllData();
            return true;
        },
        [this, generation](WorkOutcome<bool> outcome) {
            if (generation != m_generation || m_state == State::none)
                return;
            if (outcome.error)
                heldUp(outcome.error);
            else
                finished();
        });
}

void DeletionFinisher::finished() {
    ++m_generation;
    m_retry.reset();
    m_state = State::none;
    if (std::exchange(m_heldUpBy, std::nullopt) && m_hooks.heldUpChanged)
        m_hooks.heldUpChanged();
    if (std::exchange(m_history, HistoryLeft::gone) == HistoryLeft::kept)
        m_hooks.historyDeleted();
    const bool heldUpWasTold = std::exchange(m_toldCause, std::nullopt).has_value();
    const bool goingOnWasTold = std::exchange(m_endToBeTold, false);
    if (!heldUpWasTold && !goingOnWasTold)
        return;
    qCInfo(AppLogger::storage(), "Delete All Data is finished");
    const bool recording = m_hooks.isRecording();
    m_notices.post(StoreNotices::deletionDone(recording));
    if (recording && m_hooks.toldRecordingAgain)
        m_hooks.toldRecordingAgain();
}

} // namespace pastframe
