#include "engine/WallClockTrust.h"

#include "engine/base/AppInfo.h"

#include <QDateTime>
#include <QLocale>

namespace pastframe {

namespace {

qint64 wholeDays(std::chrono::nanoseconds span) {
    return std::chrono::duration_cast<std::chrono::hours>(span).count() / 24;
}

QString dateText(Date date) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
    return QLocale().toString(local.date(), QLocale::LongFormat);
}

} // namespace

WallClockTrust::WallClockTrust(Date wallAtStart, std::chrono::nanoseconds elapsedAtStart)
    : m_wallAtStart(wallAtStart), m_elapsedAtStart(elapsedAtStart) {}

std::optional<QString> WallClockTrust::distrust(Date now, std::chrono::nanoseconds elapsedNow, Date cutoff,
                                                std::optional<Date> newestBeforeRun) const {
    const auto reallyElapsed = elapsedNow - m_elapsedAtStart;
    const auto ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_wallAtStart) - reallyElapsed;
    if (ahead > kLargestForwardStep)
        return QStringLiteral("The computer's clock moved %1 days ahead while %2 was running; it now says %3.")
            .arg(wholeDays(ahead))
            .arg(AppInfo::displayName(), dateText(now));
    if (-ahead > kLargestBackwardStep)
        return QStringLiteral("The computer's clock moved %1 days back while %2 was running; it now says %3.")
            .arg(wholeDays(-ahead))
            .arg(AppInfo::displayName(), dateText(now));
    if (newestBeforeRun) {
        // The newest item was stored before this run began, so the clock cannot truly read less than
        // it plus what has gone by since.
        const Date trustedEnd = *newestBeforeRun + std::chrono::duration_cast<Date::duration>(reallyElapsed);
        if (cutoff > trustedEnd + std::chrono::duration_cast<Date::duration>(kFarPastNewest))
            return QStringLiteral("The computer's clock says %1, %2 days after the newest part of your history.")
                .arg(dateText(now))
                .arg(wholeDays(std::chrono::duration_cast<std::chrono::nanoseconds>(now - trustedEnd)));
        if (now + std::chrono::duration_cast<Date::duration>(kLargestBackwardStep) < trustedEnd)
            return QStringLiteral("The computer's clock says %1, %2 days before the newest part of your history; "
                                  "what is recorded now is dated that far back.")
                .arg(dateText(now))
                .arg(wholeDays(std::chrono::duration_cast<std::chrono::nanoseconds>(trustedEnd - now)));
    }
    return std::nullopt;
}

} // namespace pastframe
