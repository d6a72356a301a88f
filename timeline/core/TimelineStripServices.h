#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "engine/Scheduler.h"
#include "engine/base/Clock.h"
#include "timeline/model/TimelineImageCache.h"

#include <QByteArray>
#include <QUuid>
#include <functional>
#include <memory>

namespace pastframe {

class TimelineAppVisualCache;
class TimelineLabelWidths;
class TimelineSearchPayloadCache;
struct TimelineTranscriptBar;

// Reads the full stored picture of a frame off the GUI thread and answers on the GUI thread
// (empty bytes when there is none).
using TimelineFullImageLoader = std::function<void(const QUuid& frameID, std::function<void(QByteArray jpeg)> done)>;

// What the strip reads and waits with. The three caches are required: the timeline window hands
// in the ones the application shell keeps for the run. An empty scheduler or clock takes the Qt
// event loop's timers and the system clock; tests and the benchmark put their own in.
struct TimelineStripServices {
    TimelineAppVisualCache* visuals = nullptr;
    TimelineImageCache* imageCache = nullptr;
    TimelineSearchPayloadCache* payloadCache = nullptr;
    Scheduler* scheduler = nullptr;
    const Clock* clock = nullptr;
    TimelineFullImageLoader fullImageLoader;
    // Decodes a picture on the preview's own pool; TimelineImageCache::decodeFrameImage when empty.
    TimelineImageCache::Decoder decoder;
    // Widths of transcript words, kept across strips so that a reopened window measures nothing
    // again; each strip makes its own when empty.
    std::shared_ptr<TimelineLabelWidths> labelWidths;
    // Builds the transcript bars on the strip's worker; makeTimelineTranscriptBars in the rail's
    // font when empty.
    std::function<QList<TimelineTranscriptBar>(const QList<MemoryFrame>&, const QList<PersistedAudioChunk>&,
                                               TimelineLabelWidths&)>
        transcriptBarBuilder;
};

} // namespace pastframe
