#pragma once

#include <QString>
#include <optional>

namespace pastframe {

// The installed application a colour was computed from. Written with every colour for the
// record; never read to decide anything.
struct TimelineAppColorSource {
    QString appPath;
    std::optional<double> modificationTime; // seconds since 1970
    std::optional<QString> version;

    friend bool operator==(const TimelineAppColorSource&, const TimelineAppColorSource&) = default;
};

// One entry of the colours file: an application's segment colour (sRGB components, 0 to 1,
// alpha always 1) and where it came from.
struct StoredTimelineAppColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    TimelineAppColorSource source;

    friend bool operator==(const StoredTimelineAppColor&, const StoredTimelineAppColor&) = default;
};

} // namespace pastframe
