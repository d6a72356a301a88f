#include "timeline/core/TimelineTranscriptBar.h"

#include "timeline/core/TimelineStripFonts.h"

#include <QFontMetricsF>
#include <cmath>

namespace pastframe {

double labelWidth(const QString& text) {
    const QFontMetricsF metrics(timelineTranscriptFont());
    return std::ceil(metrics.horizontalAdvance(text));
}

} // namespace pastframe
