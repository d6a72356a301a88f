#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/model/TimelineAppIdentity.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QUuid>
#include <optional>

namespace pastframe {

class TimelineAppVisualCache;

// One run of consecutive frames of one application on the rail, with the colour of its bar.
// Indexes point into the frame list the runs were cut from (oldest first), end inclusive. The id
// is new at every computation.
struct TimelineAppSegment {
    QUuid id;
    QString appName;
    std::optional<QString> bundleIdentifier;
    qsizetype startIndex = 0;
    qsizetype endIndex = 0;
    QColor color;

    // Cuts the frames into runs of equal application identity, in order; two runs of one
    // application around another application's run are separate segments of the same colour.
    static QList<TimelineAppSegment> segments(const QList<MemoryFrame>& frames, TimelineAppVisualCache& visuals);
    // The colour of each distinct identity, looked up once per identity.
    static QHash<TimelineAppIdentity, QColor> appColors(const QList<MemoryFrame>& frames,
                                                        TimelineAppVisualCache& visuals);
};

} // namespace pastframe
