#include "timeline/core/TimelineTranscriptBars.h"

#include "timeline/core/TimelineRailGeometry.h"

#include <QHashFunctions>
#include <algorithm>
#include <cmath>
#include <numeric>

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

namespace {

TimelineLabelExtent extentOf(double start, double end, double labelWidth) {
    const double spanWidth = (end - start) * kTimelineFrameStride;
    const double labelRoom = labelWidth + kTranscriptLabelRoom;
    const double halfWidth = std::max(spanWidth, labelRoom) / kTimelineFrameStride * 0.5;
    const double centre = (start + end) * 0.5;
    return {centre - halfWidth, centre + halfWidth};
}

} // namespace

TimelineLabelExtent timelineLabelExtent(const TimelineTranscriptBar& bar, const TimelineLabelMeasure& measure) {
    return extentOf(bar.startFramePosition, bar.endFramePosition, std::ceil(measure(bar.transcript)));
}

namespace {

// What the merge starts from: one chunk's bar (with its one id) or a bar handed in (with its ids),
// its label and how wide that label is.
struct Seed {
    QUuid id;
    const QSet<QUuid>* ids = nullptr;
    double start = 0;
    double end = 0;
    AudioSource source = AudioSource::system;
    QString text;
    double width = 0; // unrounded
    TimelineLabelExtent extent;
};

// One seed per chunk with a transcript, on the frame axis; widths not measured yet.
QList<Seed> chunkSeeds(const QList<MemoryFrame>& frames, const QList<PersistedAudioChunk>& chunks) {
    QList<Seed> seeds;
    if (frames.isEmpty())
        return seeds;
    seeds.reserve(chunks.size());
    for (const PersistedAudioChunk& chunk : chunks) {
        const std::optional<double> start = timelineFramePosition(frames, chunk.capturedAt);
        if (!start)
            continue;
        const double end =
            timelineFramePosition(frames, addingSeconds(chunk.capturedAt, chunk.duration)).value_or(*start);
        QString text = chunk.transcript.trimmed();
        if (text.isEmpty())
            continue;
        // One line: a tab or a line break inside shows as the space it is measured as.
        const auto otherSpace = [](QChar c) { return c.isSpace() && c != QLatin1Char(' '); };
        if (std::any_of(text.cbegin(), text.cend(), otherSpace))
            std::replace_if(text.begin(), text.end(), otherSpace, QLatin1Char(' '));
        seeds.append(
            {chunk.id, nullptr, std::min(*start, end), std::max(*start, end), chunk.source, std::move(text), 0, {}});
    }
    return seeds;
}

// A run of neighbouring seeds of one lane, in sweep order: merges only ever join neighbours, so a
// merged bar is a range of the sorted lane, its label the lane's texts of that range joined by
// spaces, and its width the sum of theirs. Nothing is measured or copied while sweeping.
struct LaneRun {
    qsizetype first = 0;
    qsizetype last = 0;
    double start = 0;
    double end = 0;
    double width = 0; // unrounded
    bool hasText = false;

    TimelineLabelExtent extent() const { return extentOf(start, end, std::ceil(width)); }
};

LaneRun joined(const LaneRun& earlier, const LaneRun& later, double space) {
    LaneRun run;
    run.first = earlier.first;
    run.last = later.last;
    run.start = std::min(earlier.start, later.start);
    run.end = std::max(earlier.end, later.end);
    run.width = earlier.width + later.width + (earlier.hasText && later.hasText ? space : 0);
    run.hasText = earlier.hasText || later.hasText;
    return run;
}

bool overlaps(const TimelineLabelExtent& left, const TimelineLabelExtent& right) {
    return left.upper >= right.lower;
}

TimelineTranscriptBar barOfRun(const QList<const Seed*>& lane, const LaneRun& run, double space) {
    TimelineTranscriptBar bar;
    bar.startFramePosition = run.start;
    bar.endFramePosition = run.end;
    bar.source = lane[run.first]->source;
    bar.labelWidth = std::ceil(run.width);
    qsizetype characters = 0;
    for (qsizetype i = run.first; i <= run.last; ++i)
        characters += lane[i]->text.size() + 1;
    bar.transcript.reserve(characters);
    bar.parts.reserve(run.last - run.first + 1);
    bar.ids.reserve(run.last - run.first + 1);
    double x = 0;
    for (qsizetype i = run.first; i <= run.last; ++i) {
        const Seed& seed = *lane[i];
        if (seed.ids)
            bar.ids.unite(*seed.ids);
        else
            bar.ids.insert(seed.id);
        if (seed.text.isEmpty())
            continue;
        if (!bar.transcript.isEmpty()) {
            bar.transcript += QLatin1Char(' ');
            x += space;
        }
        bar.parts.append({bar.transcript.size(), seed.text.size(), x});
        bar.transcript += seed.text;
        x += seed.width;
    }
    return bar;
}

// The merge over measured seeds.
QList<TimelineTranscriptBar> mergeSeeds(QList<Seed>& seeds, double space) {
    for (Seed& seed : seeds)
        seed.extent = extentOf(seed.start, seed.end, std::ceil(seed.width));
    QList<TimelineTranscriptBar> result;
    QList<double> resultLower;
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
        QList<const Seed*> lane;
        for (const Seed& seed : seeds)
            if (seed.source == source)
                lane.append(&seed);
        if (lane.isEmpty())
            continue;
        std::stable_sort(lane.begin(), lane.end(), [](const Seed* a, const Seed* b) {
            if (a->extent.lower != b->extent.lower)
                return a->extent.lower < b->extent.lower;
            return (a->start + a->end) < (b->start + b->end);
        });
        auto runOf = [&](qsizetype i) {
            return LaneRun{i, i, lane[i]->start, lane[i]->end, lane[i]->width, !lane[i]->text.isEmpty()};
        };
        QList<LaneRun> swept;
        LaneRun current = runOf(0);
        for (qsizetype i = 1; i < lane.size(); ++i) {
            const LaneRun next = runOf(i);
            if (!overlaps(current.extent(), next.extent())) {
                swept.append(current);
                current = next;
                continue;
            }
            current = joined(current, next, space);
            // The joined label is wider on both sides, so it can now reach the bar laid down before.
            while (!swept.isEmpty() && overlaps(swept.last().extent(), current.extent()))
                current = joined(swept.takeLast(), current, space);
        }
        swept.append(current);
        for (const LaneRun& run : swept) {
            result.append(barOfRun(lane, run, space));
            resultLower.append(run.extent().lower);
        }
    }
    // Ordered by left edge, microphone first on a tie; the sort moves indexes, not bars.
    QList<qsizetype> order(result.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (resultLower[a] != resultLower[b])
            return resultLower[a] < resultLower[b];
        return rawValue(result[a].source) < rawValue(result[b].source);
    });
    QList<TimelineTranscriptBar> ordered;
    ordered.reserve(result.size());
    for (qsizetype index : order)
        ordered.append(std::move(result[index]));
    return ordered;
}

} // namespace

QList<TimelineTranscriptBar> makeTimelineTranscriptBars(const QList<MemoryFrame>& frames,
                                                        const QList<PersistedAudioChunk>& chunks,
                                                        const TimelineLabelMeasure& measure) {
    QList<Seed> seeds = chunkSeeds(frames, chunks);
    for (Seed& seed : seeds)
        seed.width = measure(seed.text);
    return seeds.isEmpty() ? QList<TimelineTranscriptBar>() : mergeSeeds(seeds, measure(QStringLiteral(" ")));
}

QList<TimelineTranscriptBar> makeTimelineTranscriptBars(const QList<MemoryFrame>& frames,
                                                        const QList<PersistedAudioChunk>& chunks,
                                                        TimelineLabelWidths& widths) {
    QList<Seed> seeds = chunkSeeds(frames, chunks);
    if (seeds.isEmpty())
        return {};
    QList<QString> labels;
    labels.reserve(seeds.size());
    for (const Seed& seed : seeds)
        labels.append(seed.text);
    const QList<double> advances = widths.advances(labels);
    for (qsizetype i = 0; i < seeds.size(); ++i)
        seeds[i].width = advances[i];
    return mergeSeeds(seeds, widths.advance(QStringLiteral(" ")));
}

QList<TimelineTranscriptBar> mergeTimelineTranscriptBars(const QList<TimelineTranscriptBar>& bars,
                                                         const TimelineLabelMeasure& measure) {
    // Each label is measured once, here.
    QList<Seed> seeds;
    seeds.reserve(bars.size());
    for (const TimelineTranscriptBar& bar : bars) {
        seeds.append({{},
                      &bar.ids,
                      bar.startFramePosition,
                      bar.endFramePosition,
                      bar.source,
                      bar.transcript,
                      bar.transcript.isEmpty() ? 0 : measure(bar.transcript),
                      {}});
    }
    return mergeSeeds(seeds, measure(QStringLiteral(" ")));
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
