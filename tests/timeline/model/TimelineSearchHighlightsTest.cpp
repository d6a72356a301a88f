#include "timeline/model/TimelineSearchHighlights.h"
#include "timeline/model/TimelineSearchPayloadCache.h"

#include "tests/timeline/model/TimelineFrames.h"

#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::frameWithLines;

namespace {

// Rectangles by height in the image: a larger y is higher up.
const QRectF kLow(0.1, 0.1, 0.3, 0.04);
const QRectF kMiddle(0.1, 0.5, 0.3, 0.04);
const QRectF kHigh(0.1, 0.8, 0.3, 0.04);

QList<QRectF> rects(const QList<TimelineSearchTextHighlight>& highlights) {
    QList<QRectF> out;
    for (const auto& h : highlights)
        out << h.normalizedRect;
    return out;
}

TEST(TimelineSearchTerms, SplitAtWhiteSpaceAndPunctuationKeepingRepeats) {
    struct Case {
        QString query;
        QStringList terms;
    };
    const std::vector<Case> cases{
        {"New York", {"New", "York"}},
        {"red red", {"red", "red"}},
        {"  state-of-the-art, really?", {"state", "of", "the", "art", "really"}},
        {"...", {}},
        {" - ", {}},
        {"", {}},
        {QString::fromUtf8("caf\u00e9\u2014cr\u00e8me"),
         {QString::fromUtf8("caf\u00e9"), QString::fromUtf8("cr\u00e8me")}},
        // A combining accent belongs to its letter's character, which starts with a letter.
        {QString::fromUtf8("e\u0301t\u00e9 x"), {QString::fromUtf8("e\u0301t\u00e9"), "x"}},
        {"line\nbreak\ttab", {"line", "break", "tab"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timelineSearchTerms(c.query), c.terms) << c.query.toStdString();
}

TEST(TimelineSearchHighlights, MatchTable) {
    struct Case {
        const char* name;
        QString query;
        std::vector<std::pair<QString, QRectF>> lines;
        QList<QRectF> highlighted;
        std::optional<QRectF> focusLine; // before widening
    };
    const std::vector<Case> cases{
        {"case and accents fold alike",
         QString::fromUtf8("CAFE"),
         {{QString::fromUtf8("Caf\u00e9 du monde"), kLow}, {"cafe", kMiddle}, {"coffee", kHigh}},
         {kLow, kMiddle},
         kMiddle},
        {"accent in the query matches plain text",
         QString::fromUtf8("r\u00e9sum\u00e9"),
         {{"Resume builder", kLow}},
         {kLow},
         kLow},
        {"decomposed accent matches composed",
         QString::fromUtf8("e\u0301te\u0301"),
         {{QString::fromUtf8("\u00c9T\u00c9"), kLow}},
         {kLow},
         kLow},
        {"phrase wins over terms",
         "New York",
         {{"new york times", kLow}, {"NEW YORK", kMiddle}, {"New-York", kHigh}},
         {kLow, kMiddle},
         kMiddle},
        {"term inside a longer word", "cat", {{"concatenate", kLow}, {"dog", kMiddle}}, {kLow}, kLow},
        {"repeated term counts twice", "red red blue", {{"blue sky", kHigh}, {"red car", kLow}}, {kHigh, kLow}, kLow},
        {"more terms beat a higher line",
         "alpha beta",
         {{"alpha", kHigh}, {"beta and alpha", kLow}},
         {kHigh, kLow},
         kLow},
        {"equal score goes to the higher line", "alpha beta", {{"alpha", kLow}, {"beta", kHigh}}, {kLow, kHigh}, kHigh},
        {"equal height goes to the earlier line",
         "zeta",
         {{"zeta one", QRectF(0.5, 0.25, 0.2, 0.25)}, {"zeta two", QRectF(0.1, 0.375, 0.2, 0.125)}},
         {QRectF(0.5, 0.25, 0.2, 0.25), QRectF(0.1, 0.375, 0.2, 0.125)},
         QRectF(0.5, 0.25, 0.2, 0.25)},
        {"punctuation only has no terms", "...", {{"...", kLow}, {"a - b", kMiddle}}, {}, std::nullopt},
        {"dash between spaces has no terms", " - ", {{"a - b", kMiddle}}, {}, std::nullopt},
        {"nothing matches", "zebra", {{"horse", kLow}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const MemoryFrame frame = frameWithLines(c.lines);
        EXPECT_EQ(rects(timelineSearchHighlights(frame, c.query)), c.highlighted) << c.name;
        const std::optional<QRectF> focus = timelineSearchFocusRect(frame, c.query);
        ASSERT_EQ(focus.has_value(), c.focusLine.has_value()) << c.name;
        if (focus) {
            EXPECT_EQ(*focus, paddedTimelineSearchFocusRect(*c.focusLine)) << c.name;
        }
    }
}

TEST(TimelineSearchHighlights, EveryHighlightHasAFreshId) {
    const MemoryFrame frame = frameWithLines({{"alpha", kLow}, {"alpha", kHigh}});
    const auto first = timelineSearchHighlights(frame, "alpha");
    const auto second = timelineSearchHighlights(frame, "alpha");
    ASSERT_EQ(first.size(), 2);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(first[0].normalizedRect, second[0].normalizedRect);
}

TEST(PaddedTimelineSearchFocusRect, WidensClampsAndStaysInside) {
    struct Case {
        QRectF line;
        QRectF expected;
    };
    const std::vector<Case> cases{
        {QRectF(0.4, 0.4, 0.2, 0.05), QRectF(0.365, 0.37, 0.27, 0.11)},
        {QRectF(0.98, 0.5, 0.05, 0.02), QRectF(0.88, 0.47, 0.12, 0.08)}, // pushed back inside on the right
        {QRectF(0, 0, 1, 1), QRectF(0, 0, 1, 1)},
        {QRectF(0.01, 0.01, 0.1, 0.02), QRectF(0, 0, 0.17, 0.08)},       // held at the left and bottom edges
        {QRectF(0.5, 0.5, 0, 0), QRectF(0.465, 0.47, 0.07, 0.06)},       // a point still gets a box
        {QRectF(0.5, 0.5, -0.1, -0.1), QRectF(0.365, 0.37, 0.17, 0.16)}, // a flipped rectangle counts as its span
    };
    for (const Case& c : cases) {
        const QRectF padded = paddedTimelineSearchFocusRect(c.line);
        EXPECT_NEAR(padded.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(padded.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(padded.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(padded.height(), c.expected.height(), 1e-9);
        EXPECT_GE(padded.width(), 0.035);
        EXPECT_GE(padded.height(), 0.028);
        EXPECT_LE(padded.right(), 1.0 + 1e-12);
        EXPECT_LE(padded.bottom(), 1.0 + 1e-12);
    }
}

TEST(HighlightTimelineSearchMatches, MarksTranscripts) {
    struct Case {
        QString transcript;
        QString query;
        QList<TimelineTextMark> marks;
    };
    const std::vector<Case> cases{
        {"Hello hello HELLO", "hello", {{0, 5}, {6, 5}, {12, 5}}},
        {"see you soon", "you there", {{4, 3}}},
        {"aaaa", "aa", {{0, 2}, {2, 2}}}, // never overlapping
        {QString::fromUtf8("Caf\u00e9 cafe"), "CAFE", {{0, 4}, {5, 4}}},
        // A decomposed accent stays with its letter: the mark covers "e" and U+0301.
        {QString::fromUtf8("cafe\u0301!"), QString::fromUtf8("caf\u00e9"), {{0, 5}}},
        {"nothing here", "...", {}},
        {"", "word", {}},
    };
    for (const Case& c : cases) {
        TimelineMarkedText text{c.transcript, {}};
        highlightTimelineSearchMatches(text, c.query);
        EXPECT_EQ(text.marks, c.marks) << c.transcript.toStdString() << " / " << c.query.toStdString();
    }
}

TEST(HighlightAllOccurrences, EmptyNeedleMarksNothing) {
    TimelineMarkedText text{"anything", {}};
    EXPECT_FALSE(highlightAllOccurrences(QString(), text));
    EXPECT_FALSE(highlightAllOccurrences(QString::fromUtf8("\u0301"), text)); // only a mark: folds to nothing
    EXPECT_TRUE(text.marks.isEmpty());
}

TEST(TimelineSearchPayloadCache, KeepsOneQueryAtATime) {
    TimelineSearchPayloadCache cache;
    const MemoryFrame frame = frameWithLines({{"a b", kLow}});
    const auto firstA = cache.payload(frame, "a");
    EXPECT_EQ(cache.payload(frame, "a").highlights, firstA.highlights) << "a hit returns the stored payload";
    cache.payload(frame, "b");
    EXPECT_EQ(cache.currentQuery(), "b");
    EXPECT_EQ(cache.count(), 1);
    const auto secondA = cache.payload(frame, "a");
    ASSERT_EQ(secondA.highlights.size(), 1);
    EXPECT_NE(secondA.highlights[0].id, firstA.highlights[0].id) << "recomputed after the query changed";
    EXPECT_EQ(secondA.highlights[0].normalizedRect, firstA.highlights[0].normalizedRect);
}

TEST(TimelineSearchPayloadCache, NoMatchCentresOnTheFrame) {
    TimelineSearchPayloadCache cache;
    const MemoryFrame frame = frameWithLines({{"a b", kLow}});
    for (const QString& query : {QStringLiteral("..."), QStringLiteral("zebra")}) {
        const auto payload = cache.payload(frame, query);
        EXPECT_TRUE(payload.highlights.isEmpty());
        EXPECT_EQ(payload.focusRect, QRectF(0.25, 0.25, 0.5, 0.5));
    }
}

TEST(TimelineSearchPayloadCache, PrecomputeFillsAndANewQueryEmpties) {
    TimelineSearchPayloadCache cache;
    QList<MemoryFrame> frames;
    for (int i = 0; i < 5; ++i)
        frames << frameWithLines({{QStringLiteral("line %1 alpha").arg(i), kMiddle}});
    cache.setCurrentQuery("alpha");
    cache.precompute(frames, "alpha");
    EXPECT_EQ(cache.count(), 5);
    const auto precomputed = cache.payload(frames[2], "alpha");
    EXPECT_EQ(cache.payload(frames[2], "alpha").highlights, precomputed.highlights);
    cache.setCurrentQuery("alpha");
    EXPECT_EQ(cache.count(), 5) << "the same query keeps the entries";
    cache.setCurrentQuery("beta");
    EXPECT_EQ(cache.count(), 0);
}

} // namespace
