#include "timeline/core/TimelineRelativeTime.h"

#include <cmath>

namespace pastframe {

QString timelineRelativeTimeText(Date moment, Date now) {
    const double difference = secondsSince1970(moment) - secondsSince1970(now);
    const qint64 seconds = qint64(std::floor(std::abs(difference)));
    struct Unit {
        qint64 seconds;
        const char* one;
        const char* many;
    };
    static constexpr Unit kUnits[] = {{365 * 86400, "year", "years"}, {30 * 86400, "month", "months"},
                                      {7 * 86400, "week", "weeks"},   {86400, "day", "days"},
                                      {3600, "hour", "hours"},        {60, "minute", "minutes"},
                                      {1, "second", "seconds"}};
    qint64 count = 0;
    const Unit* unit = &kUnits[6];
    for (const Unit& candidate : kUnits)
        if (seconds >= candidate.seconds) {
            unit = &candidate;
            count = seconds / candidate.seconds;
            break;
        }
    // Less than a second either way is the present: the newest frame, whose capture time may even
    // lie a moment after the clock was read.
    if (count == 0)
        return QStringLiteral("now");
    const QString amount = QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? unit->one : unit->many));
    if (difference < 0)
        return QStringLiteral("%1 ago").arg(amount);
    return QStringLiteral("in %1").arg(amount);
}

} // namespace pastframe
