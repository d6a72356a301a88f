#include "timeline/core/TimelineTranscriptBars.h"

#include "timeline/core/TimelineRailGeometry.h"

#include <QHashFunctions>
#include <algorithm>

namespace pastframe {

std::optional<double> timelineFramePosition(const QList<MemoryFrame>& frames, Date date) {
    const qsizetype n = frames.size();
    if (n == 0)
        return std::nullopt;
    if (n == 1)
        return 0.0;
    const double t = secondsSince1970(date);
    auto timeAt = [&](qsizetype i) { return secondsSince1970(frames[i].capturedAt); };
    if (t <= timeAt(0))
        return 0.0;
    if (t >= timeAt(n - 1))
        return double(n - 1);
    qsizetype lo = 0;
    qsizetype hi = n - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (t > timeAt(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    const qsizetype i = std::max<qsizetype>(0, lo - 1);
    const double before = timeAt(i);
    const double after = timeAt(lo);
    if (after > before)
        return double(i) + std::clamp((t - before) / (after - before), 0.0, 1.0);
    return double(i);
}

TimelineLabelExtent timelineLabelExtent(const TimelineTranscriptBar& bar, const TimelineLabelMeasure& measure) {
    const double spanWidth = (bar.endFramePosition - bar.startFramePosition) * kTimelineFrameStride;
    const double labelRoom = measure(bar.transcript) + kTranscriptLabelRoom;
    const double halfWidth = std::max(spanWidth, labelRoom) / kTimelineFrameStride * 0.5;
    const double centre = (bar.startFramePosition + bar.endFramePosition) * 0.5;
    return {centre - halfWidth, centre + halfWidth};
}

QList<TimelineTranscriptBar> makeTimelineTranscriptBars(const QList<MemoryFrame>& frames,
                                                        const QList<PersistedAudioChunk>& chunks,
                                                        const TimelineLabelMeasure& measure) {
    if (frames.isEmpty())
        return {};
    QList<TimelineTranscriptBar> bars;
    for (const PersistedAudioChunk& chunk : chunks) {
        const std::optional<double> start = timelineFramePosition(frames, chunk.capturedAt);
        if (!start)
            continue;
        const double end =
            timelineFramePosition(frames, addingSeconds(chunk.capturedAt, chunk.duration)).value_or(*start);
        const QString text = chunk.transcript.trimmed();
        if (text.isEmpty())
            continue;
        bars.append({{chunk.id}, std::min(*start, end), std::max(*start, end), chunk.source, text});
    }
    return mergeTimelineTranscriptBars(bars, measure);
}

namespace {

TimelineTranscriptBar merged(const TimelineTranscriptBar& first, const TimelineTranscriptBar& second) {
    TimelineTranscriptBar bar;
    bar.ids = first.ids;
    bar.ids.unite(second.ids);
    bar.startFramePosition = std::min(first.startFramePosition, second.startFramePosition);
    bar.endFramePosition = std::max(first.endFramePosition, second.endFramePosition);
    bar.source = first.source;
    QStringList parts;
    for (const QString& text : {first.transcript, second.transcript})
        if (!text.isEmpty())
            parts << text;
    bar.transcript = parts.join(QLatin1Char(' '));
    return bar;
}

bool overlaps(const TimelineLabelExtent& left, const TimelineLabelExtent& right) {
    return left.upper >= right.lower;
}

} // namespace

QList<TimelineTranscriptBar> mergeTimelineTranscriptBars(const QList<TimelineTranscriptBar>& bars,
                                                         const TimelineLabelMeasure& measure) {
    QList<TimelineTranscriptBar> result;
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
        QList<TimelineTranscriptBar> lane;
        for (const TimelineTranscriptBar& bar : bars)
            if (bar.source == source)
                lane.append(bar);
        if (lane.isEmpty())
            continue;
        std::stable_sort(lane.begin(), lane.end(), [&](const auto& a, const auto& b) {
            const TimelineLabelExtent ea = timelineLabelExtent(a, measure);
            const TimelineLabelExtent eb = timelineLabelExtent(b, measure);
            if (ea.lower != eb.lower)
                return ea.lower < eb.lower;
            return (a.startFramePosition + a.endFramePosition) < (b.startFramePosition + b.endFramePosition);
        });
        QList<TimelineTranscriptBar> swept;
        TimelineTranscriptBar current = lane.first();
        for (qsizetype i = 1; i < lane.size(); ++i) {
            const TimelineTranscriptBar& next = lane[i];
            if (!overlaps(timelineLabelExtent(current, measure), timelineLabelExtent(next, measure))) {
                swept.append(current);
                current = next;
                continue;
            }
            current = merged(current, next);
            // The joined label is wider on both sides, so it can now reach the bar laid down before.
            while (!swept.isEmpty() &&
                   overlaps(timelineLabelExtent(swept.last(), measure), timelineLabelExtent(current, measure)))
                current = merged(swept.takeLast(), current);
        }
        swept.append(current);
        result += swept;
    }
    std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
        const double la = timelineLabelExtent(a, measure).lower;
        const double lb = timelineLabelExtent(b, measure).lower;
        if (la != lb)
            return la < lb;
        return rawValue(a.source) < rawValue(b.source);
    });
    return result;
}

TimelineFrameDataSignature TimelineFrameDataSignature::of(const QList<MemoryFrame>& frames) {
    TimelineFrameDataSignature signature;
    signature.count = frames.size();
    size_t hash = qHash(signature.count, QHashSeed::globalSeed());
    for (const MemoryFrame& frame : frames)
        hash = qHashMulti(hash, frame.id);
    signature.hash = hash;
    if (!frames.isEmpty()) {
        signature.firstID = frames.first().id;
        signature.lastID = frames.last().id;
    }
    return signature;
}

TimelineAudioDataSignature TimelineAudioDataSignature::of(const QList<PersistedAudioChunk>& chunks,
                                                          const std::optional<QUuid>& focusedTranscriptID) {
    TimelineAudioDataSignature signature;
    signature.count = chunks.size();
    signature.focusedTranscriptID = focusedTranscriptID;
    size_t hash = qHashMulti(QHashSeed::globalSeed(), signature.count, focusedTranscriptID.has_value(),
                             focusedTranscriptID.value_or(QUuid()));
    for (const PersistedAudioChunk& chunk : chunks)
        hash = qHashMulti(hash, chunk.id, chunk.frameID.has_value(), chunk.frameID.value_or(QUuid()),
                          secondsSince1970(chunk.capturedAt), chunk.duration, rawValue(chunk.source), chunk.transcript);
    signature.hash = hash;
    return signature;
}

} // namespace pastframe
