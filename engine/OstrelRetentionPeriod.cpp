#include "engine/OstrelRetentionPeriod.h"

#include <QDateTime>

namespace pastframe {

QString rawValue(OstrelRetentionPeriod period) {
    switch (period) {
    case OstrelRetentionPeriod::oneWeek:
        return QStringLiteral("oneWeek");
    case OstrelRetentionPeriod::oneMonth:
        return QStringLiteral("oneMonth");
    case OstrelRetentionPeriod::threeMonths:
        return QStringLiteral("threeMonths");
    case OstrelRetentionPeriod::sixMonths:
        return QStringLiteral("sixMonths");
    case OstrelRetentionPeriod::oneYear:
        return QStringLiteral("oneYear");
    case OstrelRetentionPeriod::forever:
        return QStringLiteral("forever");
    }
    return {};
}

std::optional<OstrelRetentionPeriod> retentionPeriodFromRawValue(const QString& raw) {
    for (auto period : kAllRetentionPeriods)
        if (rawValue(period) == raw)
            return period;
    return std::nullopt;
}

namespace {

std::optional<Date> stepBack(OstrelRetentionPeriod period, Date now, const QDateTime& local) {
    QDateTime cutoff;
    switch (period) {
    case OstrelRetentionPeriod::oneWeek:
        cutoff = local.addDays(-7);
        break;
    case OstrelRetentionPeriod::oneMonth:
        cutoff = local.addMonths(-1);
        break;
    case OstrelRetentionPeriod::threeMonths:
        cutoff = local.addMonths(-3);
        break;
    case OstrelRetentionPeriod::sixMonths:
        cutoff = local.addMonths(-6);
        break;
    case OstrelRetentionPeriod::oneYear:
        cutoff = local.addYears(-1);
        break;
    case OstrelRetentionPeriod::forever:
        return std::nullopt;
    }
    if (!cutoff.isValid())
        return std::nullopt;
    // QDateTime counts milliseconds; carry the finer part of `now` over unchanged.
    const auto sinceEpoch = now.time_since_epoch();
    const auto belowMillisecond = sinceEpoch - std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(cutoff.toMSecsSinceEpoch())) +
                belowMillisecond);
}

qint64 millisecondsSinceEpoch(Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

} // namespace

std::optional<Date> cutoffDate(OstrelRetentionPeriod period, Date now) {
    return stepBack(period, now, QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(now), Qt::LocalTime));
}

std::optional<Date> cutoffDate(OstrelRetentionPeriod period, Date now, const QTimeZone& zone) {
    return stepBack(period, now, QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(now), zone));
}

} // namespace pastframe
