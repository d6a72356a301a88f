#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"

#include <QList>
#include <QString>
#include <optional>

namespace pastframe {

// One application among the search results, to narrow the result grid to it. The id is
// "bundle:" + the bundle identifier when there is a non-empty one, else "name:" + the
// application name.
struct TimelineSearchAppFilter {
    QString id;
    QString appName;
    std::optional<QString> bundleIdentifier; // for the chip's icon
    qsizetype count = 0;

    friend bool operator==(const TimelineSearchAppFilter&, const TimelineSearchAppFilter&) = default;
};

// The filters of a search: one per application among the frame and audio results, most results
// first, then by name (locale-aware, ignoring case), then by id. A filter is named after the
// first of its results that has a real name; "Unknown" only when none has.
QList<TimelineSearchAppFilter> appFilters(const QList<MemoryFrame>& frames, const QList<PersistedAudioChunk>& chunks);

} // namespace pastframe
