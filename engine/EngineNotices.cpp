#include "engine/EngineNotices.h"

#include "engine/StoreNotices.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"

namespace pastframe {

EngineNotices::EngineNotices(std::shared_ptr<UserNotifying> notifier, EngineWorkers& workers)
    : m_notifier(std::move(notifier)), m_workers(workers) {}

void EngineNotices::post(const UserNotice& notice, Delivery delivery, const QString& what) {
    if (!m_notifier)
        return;
    std::shared_ptr<UserNotifying> notifier = m_notifier;
    const auto deliver = [notifier, notice] {
        if (!notifier->isAuthorized())
            return false;
        notifier->post(notice);
        return true;
    };
    const QString name = what.isEmpty() ? QStringLiteral("notification ") + notice.identifier : what;
    const auto report = [name](const WorkOutcome<bool>& outcome) {
        if (outcome.error)
            qCCritical(AppLogger::notifications(), "Failed to deliver %s: %s", qUtf8Printable(name),
                       qUtf8Printable(describeException(outcome.error)));
        else if (*outcome.value)
            qCInfo(AppLogger::notifications(), "Delivered %s", qUtf8Printable(name));
        else
            qCInfo(AppLogger::notifications(), "Skipped %s because notifications are not allowed",
                   qUtf8Printable(name));
    };
    if (delivery == Delivery::beforeReturning) {
        // The program is about to end: a job left on a worker would never be delivered.
        WorkOutcome<bool> outcome;
        try {
            outcome.value = deliver();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        report(outcome);
        return;
    }
    m_workers.run<bool>(m_workers.notices(), deliver, report);
}

void EngineNotices::recordingLost(const QStringList& losses, Delivery delivery) {
    if (losses.isEmpty())
        return;
    m_lostRecordingCount += losses.size();
    for (const QString& loss : losses)
        qCCritical(AppLogger::storage(), "Recording lost: %s", qUtf8Printable(loss));
    post(StoreNotices::recordingLost(losses, m_lostRecordingCount), delivery);
}

} // namespace pastframe
