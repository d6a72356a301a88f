#include "timeline/model/TimelineCaches.h"

#include "timeline/model/TimelineAppColorsFile.h"
#include "timeline/model/xdg/XdgApplicationLocator.h"

namespace pastframe {

TimelineCaches::TimelineCaches()
    : TimelineCaches(TimelineAppVisualCache::Options{XdgApplicationLocator::fromEnvironment(),
                                                     TimelineAppColorsFile::defaultPath()}) {}

TimelineCaches::TimelineCaches(TimelineAppVisualCache::Options visualOptions) : visuals(std::move(visualOptions)) {}

} // namespace pastframe
