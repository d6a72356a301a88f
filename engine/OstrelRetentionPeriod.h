#pragma once

#include "engine/base/Date.h"

#include <QHashFunctions>
#include <QString>
#include <QTimeZone>
#include <array>
#include <optional>

// Qt defines `forever` as a loop keyword; here it names a retention period.
#undef forever

namespace pastframe {

// How long the history is kept.
enum class OstrelRetentionPeriod { oneWeek, oneMonth, threeMonths, sixMonths, oneYear, forever };

inline constexpr std::array<OstrelRetentionPeriod, 6> kAllRetentionPeriods = {
    OstrelRetentionPeriod::oneWeek,   OstrelRetentionPeriod::oneMonth, OstrelRetentionPeriod::threeMonths,
    OstrelRetentionPeriod::sixMonths, OstrelRetentionPeriod::oneYear,  OstrelRetentionPeriod::forever};

QString rawValue(OstrelRetentionPeriod period);

// The period whose raw value is exactly `raw` (no trimming, no case folding).
std::optional<OstrelRetentionPeriod> retentionPeriodFromRawValue(const QString& raw);

// Everything captured before the returned moment is removed; none for `forever`.
// The step back is calendar arithmetic in the local time zone: the cutoff keeps the local time
// of day across a daylight-saving change, and a month step onto a day the target month lacks
// lands on that month's last day.
std::optional<Date> cutoffDate(OstrelRetentionPeriod period, Date now);
// The same in an explicit time zone.
std::optional<Date> cutoffDate(OstrelRetentionPeriod period, Date now, const QTimeZone& zone);

inline size_t qHash(OstrelRetentionPeriod period, size_t seed = 0) {
    return ::qHash(rawValue(period), seed);
}

} // namespace pastframe
