#include "timeline/model/TimelineAppSegment.h"

#include "timeline/model/TimelineAppVisualCache.h"

namespace pastframe {

QHash<TimelineAppIdentity, QColor> TimelineAppSegment::appColors(const QList<MemoryFrame>& frames,
                                                                 TimelineAppVisualCache& visuals) {
    QHash<TimelineAppIdentity, QColor> colors;
    for (const MemoryFrame& frame : frames) {
        TimelineAppIdentity identity = TimelineAppIdentity::of(frame);
        if (!colors.contains(identity))
            colors.insert(identity, visuals.segmentColor(identity));
    }
    return colors;
}

QList<TimelineAppSegment> TimelineAppSegment::segments(const QList<MemoryFrame>& frames,
                                                       TimelineAppVisualCache& visuals) {
    QList<TimelineAppSegment> result;
    if (frames.isEmpty())
        return result;
    const QHash<TimelineAppIdentity, QColor> colors = appColors(frames, visuals);
    TimelineAppIdentity open = TimelineAppIdentity::of(frames.first());
    qsizetype openStart = 0;
    auto close = [&](qsizetype endIndex) {
        result.append(TimelineAppSegment{QUuid::createUuid(), open.name, open.bundleIdentifier, openStart, endIndex,
                                         colors.value(open)});
    };
    for (qsizetype i = 1; i < frames.size(); ++i) {
        TimelineAppIdentity identity = TimelineAppIdentity::of(frames.at(i));
        if (identity == open)
            continue;
        close(i - 1);
        open = std::move(identity);
        openStart = i;
    }
    close(frames.size() - 1);
    return result;
}

} // namespace pastframe
