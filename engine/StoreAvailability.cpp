#include "engine/StoreAvailability.h"

#include "engine/OstrelModelDiagnostics.h"
#include "engine/StoreNotices.h"
#include "engine/base/AppLogger.h"

#include <atomic>

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

namespace {

StoreFailureCause causeOf(std::exception_ptr error) {
    return withException(error, storeFailureCauseOf, [] { return StoreFailureCause::other; });
}

} // namespace

StoreAvailability::StoreAvailability(OstrelServices::PersistentStoreFactory makePersistent,
                                     OstrelServices::StoreFactory makeFallback, const OstrelSettings& settings,
                                     Scheduler& scheduler, const Clock& clock, EngineWorkers& workers,
                                     EngineNotices& notices, QObject& context, Hooks hooks)
    : m_makePersistent(std::move(makePersistent)), m_makeFallback(std::move(makeFallback)), m_settings(settings),
      m_scheduler(scheduler), m_clock(clock), m_workers(workers), m_notices(notices), m_context(context),
      m_hooks(std::move(hooks)) {}

std::shared_ptr<StoreOpening> StoreAvailability::makeOpening(quint64 generation) {
    // Told on the store's threads; carried to the GUI thread here. A progress report is passed on
    // only when its whole percent changes.
    auto lastPercent = std::make_shared<std::atomic<int>>(-2);
    return std::make_shared<StoreOpening>(StoreOpening::Listeners{
        [this, lastPercent](const StoreOpening::Progress& progress) {
            const int percent = progress.fraction ? int(*progress.fraction * 100) : -1;
            if (lastPercent->exchange(percent) == percent)
                return;
            const QString what = progress.step == StoreOpening::Step::checking ? QStringLiteral("Checking history")
                                                                               : QStringLiteral("Updating history");
            const QString status =
                percent < 0 ? what + QStringLiteral("…") : what + QStringLiteral(": %1%").arg(percent);
            QMetaObject::invokeMethod(
                &m_context,
                [this, status] {
                    if (m_isOpening)
                        m_hooks.status(status);
                },
                Qt::QueuedConnection);
        },
        [this, generation](const QString& damage) {
            QMetaObject::invokeMethod(
                &m_context, [this, damage, generation] { damageFoundLater(damage, generation); }, Qt::QueuedConnection);
        },
        [this](StoreOpening::KeyItemNews news) {
            {
                std::lock_guard lock(m_keyItemMutex);
                m_keyItemNews = news;
                // Kept apart: news told before the engine hears them are read as the last of them.
                if (news == StoreOpening::KeyItemNews::keysReplaced)
                    m_keysReplacedUntold = true;
            }
            QMetaObject::invokeMethod(
                &m_context, [this] { tellKeyItemNews(EngineNotices::Delivery::inBackground); }, Qt::QueuedConnection);
        },
        [this](StoreOpening::LastRunKeyNews news) {
            QMetaObject::invokeMethod(
                &m_context, [this, news] { tellLastRunKey(news); }, Qt::QueuedConnection);
        },
    });
}

void StoreAvailability::openInBackground(OpeningAttempt attempt) {
    if (m_hooks.isStopping())
        return;
    const quint64 generation = ++m_generation;
    if (attempt == OpeningAttempt::first) {
        RemoteDiagnostics::recordBreadcrumb(Op::storageOpen, QStringLiteral("Opening local history"),
                                            QStringLiteral("started"), Level::info);
        m_isOpening = true;
        m_hooks.status(QStringLiteral("Opening history…"));
    }
    OstrelServices::PersistentStoreFactory factory = m_makePersistent;
    std::shared_ptr<StoreOpening> opening = makeOpening(generation);
    m_opening = opening;
    m_openingInFlight = true;
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("open storage"), QStringLiteral("ostrel.storage.open"));
    m_workers.run<std::shared_ptr<MemoryFrameStoring>>(
        m_workers.store(),
        [factory, opening] {
            if (!factory)
                throw std::runtime_error("No persistent store is configured.");
            return std::shared_ptr<MemoryFrameStoring>(factory(opening));
        },
        [this, attempt, generation, trace](WorkOutcome<std::shared_ptr<MemoryFrameStoring>> outcome) {
            trace->finish(outcome.value && *outcome.value ? AsyncTrace::Result::succeeded : AsyncTrace::Result::failed);
            opened(attempt, generation, std::move(outcome));
        });
}

void StoreAvailability::tryAgainNow() {
    if (m_hooks.isStopping() || !m_makePersistent)
        return;
    if (m_reopenTask) {
        m_tryAgainAtOnce = true;
        scheduleReopen();
    } else if (m_openingInFlight) {
        // The opening may have asked the keyring just before the change.
        m_tryAgainAtOnce = true;
    }
}

void StoreAvailability::stop() {
    ++m_generation;
    m_reopenTask.reset();
    // A long opening (a whole check, an update of an older layout) is given up, not waited for.
    if (m_opening)
        m_opening->cancel();
}

void StoreAvailability::abandon() {
    for (const std::shared_ptr<StoreOpening>& opening : {m_opening, m_adoptedOpening}) {
        if (opening) {
            opening->cancel();
            opening->forgetListeners();
        }
    }
}

void StoreAvailability::opened(OpeningAttempt attempt, quint64 generation,
                               WorkOutcome<std::shared_ptr<MemoryFrameStoring>> outcome) {
    if (generation == m_generation)
        m_openingInFlight = false;
    if (generation != m_generation || m_hooks.isStopping()) {
        // Opened for an engine that no longer waits for it (shut down meanwhile): closed at once.
        if (outcome.value && *outcome.value) {
            try {
                (*outcome.value)->shutdown();
            } catch (const std::exception& error) {
                qCWarning(AppLogger::storage(), "Closing a store opened too late failed: %s",
                          qUtf8Printable(describeError(error)));
            }
        }
        return;
    }
    std::exception_ptr error = outcome.error;
    if (!error && (!outcome.value || !*outcome.value))
        error = std::make_exception_ptr(std::runtime_error("The persistent store could not be created."));
    if (!error) {
        adopt(std::move(*outcome.value), attempt, generation);
        return;
    }
    if (attempt == OpeningAttempt::first) {
        firstOpeningFailed(error);
        return;
    }
    m_unavailable = StoreFailure::of(error);
    const QString description = m_unavailable->description;
    const StoreFailureCause cause = m_unavailable->cause;
    m_hooks.failed(OpeningAttempt::retry);
    if (const std::optional<QString> line =
            m_failedRetries.pass(QStringLiteral("Local history is still unavailable: ") + description, m_clock.now())) {
        if (waitsForKeyringUnlock())
            qCInfo(AppLogger::storage(), "%s", qUtf8Printable(*line));
        else
            qCWarning(AppLogger::storage(), "%s", qUtf8Printable(*line));
    }
    // The same trouble again is not news; another one is.
    if (m_noticedCause != cause)
        noticeFailure(cause, description);
    if (isPassingStoreFailure(cause))
        scheduleReopen();
    else
        m_tryAgainAtOnce = false;
}

void StoreAvailability::firstOpeningFailed(std::exception_ptr error) {
    m_unavailable = StoreFailure::of(error);
    const QString description = m_unavailable->description;
    m_isOpening = false;
    m_hooks.status(QString());
    m_store = m_makeFallback ? std::shared_ptr<MemoryFrameStoring>(m_makeFallback()) : nullptr;
    if (waitsForKeyringUnlock())
        qCInfo(AppLogger::storage(), "The local history opens once the keyring is unlocked; using ephemeral store: %s",
               qUtf8Printable(description));
    else
        qCCritical(AppLogger::storage(), "Failed to initialize persistent frame store; using ephemeral store: %s",
                   qUtf8Printable(description));
    withException(
        error,
        [&](const std::exception& caught) {
            RemoteDiagnostics::captureFailure(caught, Op::storageOpen, QStringLiteral("persistent_store_unavailable"));
            const StoreFailureCause cause = storeFailureCauseOf(caught);
            noticeFailure(cause, describeError(caught));
            if (isPassingStoreFailure(cause))
                scheduleReopen();
            else
                m_tryAgainAtOnce = false;
        },
        [] {});
    m_hooks.failed(OpeningAttempt::first);
}

void StoreAvailability::adopt(std::shared_ptr<MemoryFrameStoring> store, OpeningAttempt attempt, quint64 generation) {
    // After a failure, the fallback held nothing: every start of recording was refused meanwhile.
    m_store = std::move(store);
    m_adoptedOpening = m_opening;
    m_adoptedGeneration = generation;
    m_unavailable.reset();
    m_tryAgainAtOnce = false;
    m_failedRetries.clear();
    m_isOpening = false;
    m_hooks.status(QString());
    RemoteDiagnostics::recordBreadcrumb(Op::storageOpen, QStringLiteral("Local history opened"),
                                        QStringLiteral("succeeded"), Level::info);
    if (attempt == OpeningAttempt::first)
        qCInfo(AppLogger::storage()) << "Initialized persistent frame store";
    else
        qCInfo(AppLogger::storage()) << "Initialized persistent frame store after an earlier failure";
    noticeHistorySetAside();
    noticeDeletionFinished();
    if (const std::optional<QString> damage = m_store->damageDescription()) {
        refuseWritesToDamagedStore(*damage);
        m_hooks.adopted(attempt, true);
        return;
    }
    m_hooks.adopted(attempt, false);
}

void StoreAvailability::refuseWritesToDamagedStore(const QString& damage) {
    // The store reads what it can; recording would write into the damage, so it stays off.
    m_unavailable = StoreFailure{StoreFailureCause::damaged, damage};
    qCCritical(AppLogger::storage(), "Local history is damaged; recording stays off: %s", qUtf8Printable(damage));
    noticeFailure(StoreFailureCause::damaged, damage);
}

void StoreAvailability::damageFoundLater(const QString& damage, quint64 generation) {
    // Found by the check that ran on after the opening: handled as damage found at the opening.
    if (m_hooks.isStopping() || generation != m_adoptedGeneration || m_unavailable)
        return;
    refuseWritesToDamagedStore(damage);
    m_hooks.damageFound();
}

void StoreAvailability::scheduleReopen() {
    if (m_hooks.isStopping())
        return;
    const std::chrono::milliseconds delay =
        std::exchange(m_tryAgainAtOnce, false) ? std::chrono::milliseconds(0) : kRetryInterval;
    m_reopenTask = m_scheduler.schedule(delay, [this] {
        m_reopenTask.reset();
        if (m_hooks.isStopping() || !m_makePersistent)
            return;
        // Opening checks the whole database: off the GUI thread.
        openInBackground(OpeningAttempt::retry);
    });
}

void StoreAvailability::noticeHistorySetAside() {
    const std::optional<SetAsideHistory> setAside = m_store->takeHistorySetAsideAtOpening();
    if (!setAside)
        return;
    qCWarning(AppLogger::storage(), "The earlier history was set aside (%lld bytes) and a new one started",
              qlonglong(setAside->bytes));
    m_notices.post(StoreNotices::historySetAside(*setAside, m_settings.retentionPeriod()));
}

void StoreAvailability::noticeDeletionFinished() {
    if (!m_store->takeDeletionFinishedAtOpening())
        return;
    m_deletionFoundAtOpening = true;
    qCWarning(AppLogger::storage(), "Delete All Data, confirmed before the last run ended, was finished at this start");
    m_notices.post(StoreNotices::deletionFinished());
}

std::optional<QString> StoreAvailability::unavailableReason() const {
    if (!m_unavailable)
        return std::nullopt;
    return QStringLiteral("Could not initialize local history: ") + m_unavailable->description;
}

bool StoreAvailability::isPassingFailure(std::exception_ptr error) const {
    return isPassingStoreFailure(causeOf(error));
}

void StoreAvailability::noticeFailureOnce(std::exception_ptr error) {
    const StoreFailureCause cause = causeOf(error);
    if (m_noticedCause != cause)
        noticeFailure(cause, describeException(error));
}

void StoreAvailability::noticeRecovered(bool recording) {
    // Replaces the notice of the trouble, which would otherwise stay on screen.
    if (!m_noticedCause)
        return;
    m_noticedCause.reset();
    m_notices.post(StoreNotices::availableAgain(recording));
}

void StoreAvailability::tellKeyItemNews(EngineNotices::Delivery delivery) {
    std::optional<StoreOpening::KeyItemNews> news;
    bool keysReplaced = false;
    {
        std::lock_guard lock(m_keyItemMutex);
        news = std::exchange(m_keyItemNews, std::nullopt);
        keysReplaced = std::exchange(m_keysReplacedUntold, false);
    }
    if (!news)
        return;
    const HistoryKeyAtQuit before = historyKeyAtQuit();
    if (keysReplaced)
        m_keysFromDeletion = true;
    // The notice that stays on screen until the key is back.
    const bool stayingNotice = m_heldKey == HeldKey::onlyInMemory;
    switch (*news) {
    case StoreOpening::KeyItemNews::writtenBack:
        m_heldKey = HeldKey::inKeyring;
        qCInfo(AppLogger::storage(), "The user is told that a key of the history was written back to the keyring");
        m_notices.post(StoreNotices::keyItemWrittenBack(), delivery);
        break;
    case StoreOpening::KeyItemNews::notWrittenBack:
        m_heldKey = HeldKey::onlyInMemory;
        qCWarning(AppLogger::storage(), "A key of the history is missing from the keyring, which refuses it for now");
        m_notices.post(StoreNotices::keyItemNotWrittenBack(), delivery);
        break;
    case StoreOpening::KeyItemNews::noKeyring:
        m_heldKey = HeldKey::onlyInMemory;
        qCWarning(AppLogger::storage(), "The keyring that held a key of the history is gone; a new one is asked for");
        m_notices.post(StoreNotices::keyItemInNoKeyring(), delivery);
        break;
    case StoreOpening::KeyItemNews::keyringRefused:
        m_heldKey = HeldKey::onlyInMemory;
        qCWarning(AppLogger::storage(), "No new keyring was made for the key of the history; it is asked for again");
        m_notices.post(StoreNotices::keyItemKeyringRefused(), delivery);
        break;
    case StoreOpening::KeyItemNews::deletedWithHistory:
        m_heldKey = HeldKey::ofDeletedHistory;
        qCInfo(AppLogger::storage(), "The key held in no keyring went with the history that Delete All Data deleted");
        m_notices.post(StoreNotices::keyItemOfDeletedHistory(), delivery);
        break;
    case StoreOpening::KeyItemNews::keysReplaced:
        m_heldKey = HeldKey::inKeyring;
        // Told together with the deletion of the history, which it came right after: the notice
        // that stays must still go.
        if (stayingNotice)
            m_notices.post(StoreNotices::keyItemOfDeletedHistory(), delivery);
        break;
    }
    if (historyKeyAtQuit() != before)
        m_hooks.keyHeldOnlyInMemoryChanged();
}

HistoryKeyAtQuit StoreAvailability::historyKeyAtQuit() const {
    switch (m_heldKey) {
    case HeldKey::inKeyring:
        break;
    case HeldKey::onlyInMemory:
        return m_keysFromDeletion ? HistoryKeyAtQuit::recordedSinceDeletionLost : HistoryKeyAtQuit::historyLost;
    case HeldKey::ofDeletedHistory:
        return HistoryKeyAtQuit::deletionFinishesAtNextStart;
    }
    return HistoryKeyAtQuit::kept;
}

void StoreAvailability::tellKeyAtQuit() {
    const HistoryKeyAtQuit atQuit = historyKeyAtQuit();
    const std::optional<UserNotice> notice = StoreNotices::keyAtQuit(atQuit);
    if (!notice)
        return;
    if (losesRecording(atQuit))
        qCCritical(AppLogger::storage(),
                   "Ending while the key of the history is in no keyring: the history recorded so far cannot be "
                   "opened again");
    else
        qCInfo(AppLogger::storage(), "Ending before Delete All Data has new keys: the next start finishes it, and "
                                     "nothing is lost with the key that was in no keyring");
    m_notices.post(*notice, EngineNotices::Delivery::beforeReturning);
}

void StoreAvailability::tellLastRunKey(StoreOpening::LastRunKeyNews news) {
    using News = StoreOpening::LastRunKeyNews;
    // Each opening that finds the note says it, every retry too: a key lost is told once, however
    // it turns out to be lost later, and only the key back is news after it.
    const auto kind = [](News told) { return told == News::lostAndSetAside ? News::lost : told; };
    if (m_hooks.isStopping() || (m_lastRunKeyTold && kind(*m_lastRunKeyTold) == kind(news)))
        return;
    m_lastRunKeyTold = news;
    if (news == News::back)
        qCInfo(AppLogger::storage(), "The key the last run held in no keyring is in the keyring again");
    else if (news == News::deletedAnyway)
        qCInfo(AppLogger::storage(), "The last run ended with the key in no keyring while all data was being deleted");
    else
        qCWarning(AppLogger::storage(), "The last run ended while the key of the history was in no keyring; the "
                                        "history recorded until then opens only if that keyring comes back");
    m_notices.post(StoreNotices::lastRunKey(news));
}

void StoreAvailability::noticeFailure(StoreFailureCause cause, const QString& description) {
    m_noticedCause = cause;
    m_notices.post(StoreNotices::unavailable(cause, description));
}

} // namespace pastframe
