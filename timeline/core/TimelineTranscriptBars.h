#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "engine/base/Date.h"
#include "timeline/core/TimelineTranscriptBar.h"

#include <QList>
#include <functional>
#include <optional>

namespace pastframe {

// How wide a label is drawn, in pixels (rounded up to whole pixels where an extent needs it);
// TimelineLabelWidths in the program, a fixed rule in tests. Called from the thread that builds.
using TimelineLabelMeasure = std::function<double(const QString&)>;

// The closed interval, in frames, that a bar and its label take on the rail.
struct TimelineLabelExtent {
    double lower = 0;
    double upper = 0;
};

// The fractional frame index of a moment on the axis of frames sorted by capture time: between two
// frames it is interpolated by time, equal capture times give the lower index, and moments outside
// the list clamp to its ends. Absent without frames.
std::optional<double> timelineFramePosition(const QList<MemoryFrame>& frames, Date date);

TimelineLabelExtent timelineLabelExtent(const TimelineTranscriptBar& bar, const TimelineLabelMeasure& measure);

// One bar per chunk with a transcript (chunks in capture order), merged where labels would overlap.
QList<TimelineTranscriptBar> makeTimelineTranscriptBars(const QList<MemoryFrame>& frames,
                                                        const QList<PersistedAudioChunk>& chunks,
                                                        const TimelineLabelMeasure& measure);

// The same in the rail's font: the words of the transcripts are measured first, several at once.
QList<TimelineTranscriptBar> makeTimelineTranscriptBars(const QList<MemoryFrame>& frames,
                                                        const QList<PersistedAudioChunk>& chunks,
                                                        TimelineLabelWidths& widths);

// Merges the bars of each source whose label extents overlap or touch, microphone first, and
// orders the result by left edge (microphone before system on a tie). A merge widens a bar both
// ways, so the bar before it is checked again after every merge: no two labels of one source
// overlap in the result. Each label is measured once: a merged label is as wide as its parts and
// the spaces between them. The result carries each bar's label width and parts.
QList<TimelineTranscriptBar> mergeTimelineTranscriptBars(const QList<TimelineTranscriptBar>& bars,
                                                         const TimelineLabelMeasure& measure);

// Gates a frame list: equal signatures mean the same ids in the same order. In-memory only (the
// hash is seeded per run).
struct TimelineFrameDataSignature {
    qsizetype count = 0;
    std::optional<QUuid> firstID;
    std::optional<QUuid> lastID;
    size_t hash = 0;

    static TimelineFrameDataSignature of(const QList<MemoryFrame>& frames);
    friend bool operator==(const TimelineFrameDataSignature&, const TimelineFrameDataSignature&) = default;
};

// Gates the audio chunks (in the order given) together with the focused transcript id.
struct TimelineAudioDataSignature {
    qsizetype count = 0;
    std::optional<QUuid> focusedTranscriptID;
    size_t hash = 0;

    static TimelineAudioDataSignature of(const QList<PersistedAudioChunk>& chunks,
                                         const std::optional<QUuid>& focusedTranscriptID);
    friend bool operator==(const TimelineAudioDataSignature&, const TimelineAudioDataSignature&) = default;
};

} // namespace pastframe
