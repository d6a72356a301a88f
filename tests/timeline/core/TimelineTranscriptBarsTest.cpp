#include "timeline/core/TimelineTranscriptBars.h"
#include "tests/timeline/core/StripFixtures.h"
#include "timeline/core/TimelineStripFonts.h"

#include <QFontMetricsF>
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
    return {{QUuid::createUuid()}, start, end, source, text, 0, {}};
}

// Narrow and wide letters, whole pixels: a label's width is the sum of its letters'.
double lettersOfTheirOwnWidth(const QString& text) {
    double width = 0;
    for (QChar c : text)
        width += c == QLatin1Char('i') ? 3 : c == QLatin1Char('m') ? 11 : c == QLatin1Char(' ') ? 4 : 7;
    return width;
}

// The merge as it was first written: every comparison measures the whole label of the bar as it
// stands, merged text included. Slow (quadratic for a chain of merges) but plainly right; the
// merge must give exactly its bars.
QList<TimelineTranscriptBar> referenceMerge(const QList<TimelineTranscriptBar>& bars,
                                            const TimelineLabelMeasure& measure) {
    auto extent = [&](const TimelineTranscriptBar& b) { return timelineLabelExtent(b, measure); };
    auto merged = [](const TimelineTranscriptBar& first, const TimelineTranscriptBar& second) {
        TimelineTranscriptBar b;
        b.ids = first.ids;
        b.ids.unite(second.ids);
        b.startFramePosition = std::min(first.startFramePosition, second.startFramePosition);
        b.endFramePosition = std::max(first.endFramePosition, second.endFramePosition);
        b.source = first.source;
        QStringList parts;
        for (const QString& text : {first.transcript, second.transcript})
            if (!text.isEmpty())
                parts << text;
        b.transcript = parts.join(QLatin1Char(' '));
        return b;
    };
    QList<TimelineTranscriptBar> result;
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
        QList<TimelineTranscriptBar> lane;
        for (const TimelineTranscriptBar& b : bars)
            if (b.source == source)
                lane.append(b);
        if (lane.isEmpty())
            continue;
        std::stable_sort(lane.begin(), lane.end(), [&](const auto& a, const auto& b) {
            if (extent(a).lower != extent(b).lower)
                return extent(a).lower < extent(b).lower;
            return (a.startFramePosition + a.endFramePosition) < (b.startFramePosition + b.endFramePosition);
        });
        QList<TimelineTranscriptBar> swept;
        TimelineTranscriptBar current = lane.first();
        for (qsizetype i = 1; i < lane.size(); ++i) {
            if (extent(current).upper < extent(lane[i]).lower) {
                swept.append(current);
                current = lane[i];
                continue;
            }
            current = merged(current, lane[i]);
            while (!swept.isEmpty() && extent(swept.last()).upper >= extent(current).lower)
                current = merged(swept.takeLast(), current);
        }
        swept.append(current);
        result += swept;
    }
    std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
        if (extent(a).lower != extent(b).lower)
            return extent(a).lower < extent(b).lower;
        return rawValue(a.source) < rawValue(b.source);
    });
    return result;
}

QString words(QRandomGenerator& random, int count) {
    static const QStringList vocabulary{QStringLiteral("I"),        QStringLiteral("think"), QStringLiteral("the"),
                                        QStringLiteral("minimum"),  QStringLiteral("is"),    QStringLiteral("fine"),
                                        QStringLiteral("willing"),  QStringLiteral("mm"),    QStringLiteral("okay"),
                                        QStringLiteral("timeline"), QStringLiteral("x")};
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << vocabulary[random.bounded(int(vocabulary.size()))];
    return list.join(QLatin1Char(' '));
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

TEST(TimelineTranscriptBars, MergingMeasuresEachLabelOnceAndGivesTheBarsOfTheWholeLabelMerge) {
    struct Case {
        const char* name;
        int bars;
        double spread;  // frames over which the bars start
        double maxSpan; // frames a chunk lasts at most
        int maxWords;   // words a transcript has at most (0: some are empty)
        bool bothSources;
    };
    const Case cases[] = {
        {"sparse remarks apart", 30, 300, 0.5, 3, true},
        {"a meeting: every chunk touches the next", 200, 60, 2, 20, true},
        {"one source talking all the time, one long chain", 400, 40, 1, 30, false},
        {"short words close together", 120, 12, 0.2, 2, true},
        {"spans longer than their labels", 60, 600, 12, 2, true},
        {"points only, some empty texts", 80, 30, 0, 0, true},
    };
    QRandomGenerator random(11);
    for (const Case& c : cases) {
        QList<TimelineTranscriptBar> bars;
        for (int i = 0; i < c.bars; ++i) {
            const double start = random.bounded(c.spread);
            const double end = start + (c.maxSpan > 0 ? random.bounded(c.maxSpan) : 0);
            const QString text = c.maxWords > 0 ? words(random, 1 + random.bounded(c.maxWords))
                                                : (random.bounded(3) ? words(random, 1) : QString());
            const AudioSource source =
                c.bothSources && random.bounded(2) ? AudioSource::system : AudioSource::microphone;
            bars.append(bar(start, end, text, source));
        }
        for (const TimelineLabelMeasure& rule :
             {TimelineLabelMeasure(eightPerCharacter), TimelineLabelMeasure(lettersOfTheirOwnWidth)}) {
            int measured = 0;
            const TimelineLabelMeasure counting = [&](const QString& text) {
                ++measured;
                return rule(text);
            };
            const QList<TimelineTranscriptBar> merged = mergeTimelineTranscriptBars(bars, counting);
            EXPECT_LE(measured, c.bars + 1) << c.name; // each label once, and the space
            const QList<TimelineTranscriptBar> expected = referenceMerge(bars, rule);
            ASSERT_EQ(merged.size(), expected.size()) << c.name;
            for (qsizetype i = 0; i < merged.size(); ++i) {
                EXPECT_EQ(merged[i].ids, expected[i].ids) << c.name << " bar " << i;
                EXPECT_EQ(merged[i].transcript, expected[i].transcript) << c.name << " bar " << i;
                EXPECT_EQ(merged[i].startFramePosition, expected[i].startFramePosition) << c.name;
                EXPECT_EQ(merged[i].endFramePosition, expected[i].endFramePosition) << c.name;
                EXPECT_EQ(merged[i].source, expected[i].source) << c.name;
                // The width and the parts the rail draws from agree with the label.
                EXPECT_EQ(merged[i].labelWidth, std::ceil(rule(merged[i].transcript))) << c.name;
                for (const TimelineTranscriptLabelPart& part : merged[i].parts) {
                    const QString before = merged[i].transcript.left(part.textStart);
                    EXPECT_EQ(part.x, rule(before)) << c.name;
                }
            }
        }
    }
}

TEST(TimelineLabelWidths, AddsUpWordsToTheWidthOfTheWholeLabel) {
    TimelineLabelWidths widths;
    const QFontMetricsF metrics(timelineTranscriptFont());
    for (const QString& text : {QStringLiteral("Hello, wörld"), QStringLiteral("i"),
                                QStringLiteral("so we move the release to Friday, AV team agreed"),
                                QStringLiteral("two  spaces\tand a tab"), QStringLiteral("Zürich café ﬁnal")}) {
        QString drawn = text; // drawn on one line, white space shows as spaces
        drawn.replace(QLatin1Char('\t'), QLatin1Char(' '));
        EXPECT_NEAR(widths.advance(text), metrics.horizontalAdvance(drawn), 0.5) << text.toStdString();
    }
    const qsizetype words = widths.cachedWordCount();
    widths.advance(QStringLiteral("Hello, wörld i"));
    EXPECT_EQ(widths.cachedWordCount(), words); // known words are not measured again

    // Learnt ahead on a thread of its own, as the program does while the timeline is closed.
    QList<QString> day;
    for (int i = 0; i < 200; ++i)
        day.append(QStringLiteral("chunk %1 of the harbour report").arg(i));
    widths.learnAhead(day);
    widths.waitForLearningAhead();
    EXPECT_GE(widths.cachedWordCount(), words + 200); // the numbers alone are 200 new words
    EXPECT_NEAR(widths.advance(day[7]), metrics.horizontalAdvance(day[7]), 0.5);
}

// Enough labels and new words that learning splits them over several threads: a word new to more
// than one share, a label handed in twice and labels already known must all come out as measured.
TEST(TimelineLabelWidths, LearnsADayOfLabelsOnSeveralThreadsAsOneMeasuresThem) {
    TimelineLabelWidths widths;
    widths.advance(QStringLiteral("already known label"));
    QList<QString> day;
    for (int i = 0; i < 3 * TimelineLabelWidths::kSliceSize; ++i) {
        day.append(QStringLiteral("Word%1 common, word%2. already known label w%3")
                       .arg(i)
                       .arg(i % 97)
                       .arg((i * 7919) % 1'500));
    }
    day.append(day[5]);
    day.append(QStringLiteral("already known label"));
    const QList<double> learnt = widths.advances(day);
    ASSERT_EQ(learnt.size(), day.size());
    const QFontMetricsF metrics(timelineTranscriptFont());
    for (qsizetype i = 0; i < day.size(); i += 37)
        EXPECT_NEAR(learnt[i], metrics.horizontalAdvance(day[i]), 0.5) << day[i].toStdString();
    EXPECT_NEAR(learnt.last(), metrics.horizontalAdvance(day.last()), 0.5);
    EXPECT_EQ(learnt[5], learnt[day.size() - 2]);
    const qsizetype words = widths.cachedWordCount();
    widths.learn(day);
    EXPECT_EQ(widths.cachedWordCount(), words);
}
