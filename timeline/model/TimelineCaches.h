#pragma once

#include "timeline/model/TimelineAppVisualCache.h"
#include "timeline/model/TimelineImageCache.h"
#include "timeline/model/TimelineSearchPayloadCache.h"
#include "timeline/model/TimelineSearchTileImagePipeline.h"

#include <memory>

namespace pastframe {

// The timeline's four caches, one set for the whole run: the application shell owns them and
// hands them to every timeline window it makes, so a reopened window finds its icons, colours,
// decoded pictures and tiles still there. Tests make their own set.
struct TimelineCaches {
    // Installed applications from the XDG desktop files, colours in the program's data folder.
    TimelineCaches();
    explicit TimelineCaches(TimelineAppVisualCache::Options visualOptions);
    TimelineCaches(const TimelineCaches&) = delete;
    TimelineCaches& operator=(const TimelineCaches&) = delete;

    TimelineAppVisualCache visuals;
    TimelineImageCache images;
    // Shared so that a precomputation on the global pool holds it only while it runs.
    std::shared_ptr<TimelineSearchPayloadCache> payloads = std::make_shared<TimelineSearchPayloadCache>();
    TimelineSearchTileImagePipeline tiles;
};

} // namespace pastframe
