#pragma once

#include "engine/base/Date.h"

#include <QString>

namespace pastframe {

// How long ago (or how far ahead) a moment is, in the largest whole unit, in full words:
// "5 minutes ago", "1 hour ago", "in 2 days". Seconds, minutes, hours, days, weeks (from 7 days),
// months (from 30 days, counted as 30 days) and years (365 days); parts of a unit are dropped.
// Less than a second either way is "now".
QString timelineRelativeTimeText(Date moment, Date now);

} // namespace pastframe
