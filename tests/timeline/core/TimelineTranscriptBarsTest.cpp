#include "timeline/core/TimelineTranscriptBars.h"
#include "tests/timeline/core/StripFixtures.h"

#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// 8 px per character: label room = 8 × length + 34 px.
double eightPerCharacter(const QString& text) {
    return 8.0 * text.size();
}

QList<MemoryFrame> framesAt(std::initializer_list<double> seconds) {
    QList<MemoryFrame> frames;
    for (double s : seconds)
        frames.append(stripFrame(s));
    return frames;
}

TimelineTranscriptBar bar(double start, double end, const QString& text, AudioSource source = AudioSource::microphone) {
    return {{QUuid::createUuid()}, start, end, source, text};
}

} // namespace

TEST(TimelineFramePosition, InterpolatesByCaptureTimeAndClampsAtTheEnds) {
    struct Case {
        const char* name;
        std::initializer_list<double> frames;
        double at;
        double expected;
    };
    const Case cases[] = {
        {"halfway between frames 3 and 4", {0, 2, 4, 6, 8, 10}, 7, 3.5},
        {"exactly on frame 4", {0, 2, 4, 6, 8, 10}, 8, 4},
        {"before the first frame", {0, 2, 4}, -100, 0},
        {"after the last frame", {0, 2, 4}, 100, 2},
        {"fractional capture times", {0, 0.5, 1.75, 3}, 1.0, 1.4},
        {"two frames with one capture time give the lower index", {0, 2, 2, 4}, 2, 1},
        {"just after two equal capture times", {0, 2, 2, 4}, 3, 2.5},
        {"one frame", {5}, 100, 0},
    };
    for (const Case& c : cases) {
        const std::optional<double> position =
            timelineFramePosition(framesAt(c.frames), dateFromSecondsSince1970(kFixtureStart + c.at));
        ASSERT_TRUE(position) << c.name;
        EXPECT_NEAR(*position, c.expected, 1e-6) << c.name; // seconds since 1970 as doubles
    }
    EXPECT_FALSE(timelineFramePosition({}, dateFromSecondsSince1970(kFixtureStart)));
}

TEST(TimelineTranscriptBars, BuildsOneTrimmedBarPerChunkWithTextAndClampsOutsideTheFrames) {
    const QList<MemoryFrame> frames = framesAt({0, 10, 20, 30});
    const PersistedAudioChunk blank = stripChunk(0, 2, QStringLiteral("  \n \t"));
    const PersistedAudioChunk word = stripChunk(11, 2, QStringLiteral("  word\n"));
    const PersistedAudioChunk spanning = stripChunk(-50, 200, QStringLiteral("all"), AudioSource::system);
    const PersistedAudioChunk before = stripChunk(-50, 5, QStringLiteral("early"), AudioSource::system);

    EXPECT_TRUE(makeTimelineTranscriptBars({}, {word, spanning}, eightPerCharacter).isEmpty());

    const QList<TimelineTranscriptBar> wordBars = makeTimelineTranscriptBars(frames, {blank, word}, eightPerCharacter);
    ASSERT_EQ(wordBars.size(), 1);
    EXPECT_EQ(wordBars[0].transcript, QStringLiteral("word"));
    EXPECT_NEAR(wordBars[0].startFramePosition, 1.1, 1e-9);
    EXPECT_NEAR(wordBars[0].endFramePosition, 1.3, 1e-9);

    const QList<TimelineTranscriptBar> spanBars = makeTimelineTranscriptBars(frames, {spanning}, eightPerCharacter);
    ASSERT_EQ(spanBars.size(), 1);
    EXPECT_EQ(spanBars[0].startFramePosition, 0);
    EXPECT_EQ(spanBars[0].endFramePosition, 3);

    const QList<TimelineTranscriptBar> earlyBars = makeTimelineTranscriptBars(frames, {before}, eightPerCharacter);
    ASSERT_EQ(earlyBars.size(), 1);
    EXPECT_EQ(earlyBars[0].startFramePosition, 0);
    EXPECT_EQ(earlyBars[0].endFramePosition, 0);
    const TimelineLabelExtent extent = timelineLabelExtent(earlyBars[0], eightPerCharacter);
    EXPECT_NEAR((extent.upper - extent.lower) * 96, 8 * 5 + 34, 1e-9); // as wide as its label
}

TEST(TimelineTranscriptBars, MergesTouchingBarsOfOneSourceOnly) {
    // "aaaa" and "bbbb" take 66 px each: at 0.6875 frames apart their extents just touch.
    const TimelineTranscriptBar a = bar(0, 0, QStringLiteral("aaaa"));
    const TimelineTranscriptBar touching = bar(0.6875, 0.6875, QStringLiteral("bbbb"));
    const TimelineTranscriptBar apart = bar(0.69, 0.69, QStringLiteral("bbbb"));
    const TimelineTranscriptBar system =
        bar(1.0, 1.0, QStringLiteral("cccc"), AudioSource::system); // overlaps, other lane

    const QList<TimelineTranscriptBar> merged = mergeTimelineTranscriptBars({touching, system, a}, eightPerCharacter);
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].source, AudioSource::microphone);
    EXPECT_EQ(merged[0].ids, (QSet<QUuid>{*a.ids.begin(), *touching.ids.begin()}));
    EXPECT_EQ(merged[0].transcript, QStringLiteral("aaaa bbbb"));
    EXPECT_EQ(merged[0].startFramePosition, 0);
    EXPECT_EQ(merged[0].endFramePosition, 0.6875);
    EXPECT_EQ(merged[1].source, AudioSource::system);

    EXPECT_EQ(mergeTimelineTranscriptBars({a, apart}, eightPerCharacter).size(), 2);
}

TEST(TimelineTranscriptBars, AMergeThatWidensBackOverTheBarBeforeItTakesThatBarIn) {
    // Sorted by left edge: a, c, b. a and c are apart; c and b merge, and the joined label reaches
    // back over a, which joins as well.
    const TimelineTranscriptBar a = bar(0, 0, QStringLiteral("aa"));
    const TimelineTranscriptBar b = bar(0.6, 0.6, QStringLiteral("bb"));
    const TimelineTranscriptBar c = bar(0.9, 0.9, QStringLiteral("cccccccccc"));
    const QList<TimelineTranscriptBar> merged = mergeTimelineTranscriptBars({a, b, c}, eightPerCharacter);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].transcript, QStringLiteral("aa cccccccccc bb"));
    EXPECT_EQ(merged[0].ids.size(), 3);
    EXPECT_EQ(merged[0].startFramePosition, 0);
    EXPECT_EQ(merged[0].endFramePosition, 0.9);
}

TEST(TimelineTranscriptBars, NoTwoLabelsOfOneSourceOverlapAfterMerging) {
    QRandomGenerator random(7);
    for (int round = 0; round < 50; ++round) {
        QList<TimelineTranscriptBar> bars;
        QSet<QUuid> ids;
        for (int i = 0; i < 40; ++i) {
            const double start = random.bounded(60.0);
            const double end = start + random.bounded(1.5);
            const QString text = QString(1 + random.bounded(30), QLatin1Char('x'));
            bars.append(bar(start, end, text, random.bounded(2) ? AudioSource::system : AudioSource::microphone));
            ids.unite(bars.last().ids);
        }
        const QList<TimelineTranscriptBar> merged = mergeTimelineTranscriptBars(bars, eightPerCharacter);
        QSet<QUuid> mergedIDs;
        for (qsizetype i = 0; i < merged.size(); ++i) {
            mergedIDs.unite(merged[i].ids);
            if (i > 0) {
                EXPECT_LE(timelineLabelExtent(merged[i - 1], eightPerCharacter).lower,
                          timelineLabelExtent(merged[i], eightPerCharacter).lower);
            }
            for (qsizetype j = i + 1; j < merged.size(); ++j) {
                if (merged[i].source != merged[j].source)
                    continue;
                const TimelineLabelExtent x = timelineLabelExtent(merged[i], eightPerCharacter);
                const TimelineLabelExtent y = timelineLabelExtent(merged[j], eightPerCharacter);
                EXPECT_TRUE(x.upper < y.lower || y.upper < x.lower) << "round " << round;
            }
        }
        EXPECT_EQ(mergedIDs, ids);
    }
}

TEST(TimelineTranscriptBars, MicrophoneBarsComeFirstOnEqualLeftEdges) {
    const TimelineTranscriptBar system = bar(3, 3, QStringLiteral("same"), AudioSource::system);
    const TimelineTranscriptBar microphone = bar(3, 3, QStringLiteral("same"), AudioSource::microphone);
    const QList<TimelineTranscriptBar> merged = mergeTimelineTranscriptBars({system, microphone}, eightPerCharacter);
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].source, AudioSource::microphone);
    EXPECT_EQ(merged[1].source, AudioSource::system);
}

TEST(TimelineTranscriptBars, LabelWidthIsAWholeNumberOfPixels) {
    for (const QString& text : {QStringLiteral("Hello, wörld"), QStringLiteral("i"), QStringLiteral("Zürich café")}) {
        const double width = labelWidth(text);
        EXPECT_GT(width, 0);
        EXPECT_EQ(width, std::ceil(width));
    }
}

TEST(TimelineDataSignatures, FollowIdsAndOrderButNotCopies) {
    const QList<MemoryFrame> frames = stripFrames(3);
    EXPECT_EQ(TimelineFrameDataSignature::of(frames), TimelineFrameDataSignature::of(QList<MemoryFrame>(frames)));
    QList<MemoryFrame> swapped = frames;
    swapped.swapItemsAt(0, 1);
    EXPECT_NE(TimelineFrameDataSignature::of(frames), TimelineFrameDataSignature::of(swapped));
    EXPECT_NE(TimelineFrameDataSignature::of({}), TimelineFrameDataSignature::of(frames));

    const PersistedAudioChunk a = stripChunk(0, 1, QStringLiteral("a"));
    const PersistedAudioChunk b = stripChunk(1, 1, QStringLiteral("b"));
    EXPECT_EQ(TimelineAudioDataSignature::of({a, b}, std::nullopt),
              TimelineAudioDataSignature::of({a, b}, std::nullopt));
    EXPECT_NE(TimelineAudioDataSignature::of({a, b}, std::nullopt),
              TimelineAudioDataSignature::of({b, a}, std::nullopt));
    EXPECT_NE(TimelineAudioDataSignature::of({a, b}, std::nullopt), TimelineAudioDataSignature::of({a, b}, a.id));
    PersistedAudioChunk edited = b;
    edited.transcript = QStringLiteral("c");
    EXPECT_NE(TimelineAudioDataSignature::of({a, b}, std::nullopt),
              TimelineAudioDataSignature::of({a, edited}, std::nullopt));
}
