#pragma once

#include <QRectF>
#include <QUuid>

namespace pastframe {

// One box to draw over a frame where the query was found: a recognised line's rectangle,
// normalised to the frame image with the origin at the lower left. The id is fresh for every
// highlight made, so views can tell a recomputed highlight from the one they drew.
struct TimelineSearchTextHighlight {
    QUuid id;
    QRectF normalizedRect;

    friend bool operator==(const TimelineSearchTextHighlight& a, const TimelineSearchTextHighlight& b) {
        return a.id == b.id && a.normalizedRect.x() == b.normalizedRect.x() &&
               a.normalizedRect.y() == b.normalizedRect.y() && a.normalizedRect.width() == b.normalizedRect.width() &&
               a.normalizedRect.height() == b.normalizedRect.height();
    }
};

} // namespace pastframe
