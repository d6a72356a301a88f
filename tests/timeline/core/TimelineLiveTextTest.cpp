#include "timeline/core/TimelineLiveText.h"

#include <gtest/gtest.h>

using namespace pastframe;

namespace {

MemoryFrame frameWith(std::initializer_list<std::pair<const char*, QRectF>> lines) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    for (const auto& [text, rect] : lines)
        frame.regions.append(OCRRegion{QUuid::createUuid(), QString::fromUtf8(text), rect, 0.9});
    return frame;
}

} // namespace

TEST(TimelineLiveText, ReadsLinesTopToBottomThenLeftToRightAndCopiesTheTouchedOnes) {
    const MemoryFrame frame = frameWith({{"bottom", QRectF(0.1, 0.1, 0.3, 0.05)},
                                         {"top right", QRectF(0.5, 0.801, 0.3, 0.05)},
                                         {"  ", QRectF(0.1, 0.5, 0.3, 0.05)},
                                         {"top left", QRectF(0.1, 0.8, 0.3, 0.05)},
                                         {"middle", QRectF(0.1, 0.5, 0.3, 0.05)}});
    const TimelineLiveTextAnalysis analysis = TimelineLiveTextAnalysis::of(frame);
    QStringList texts;
    for (const auto& line : analysis.lines)
        texts << line.text;
    EXPECT_EQ(texts, (QStringList{"top left", "top right", "middle", "bottom"}));

    // A band over the middle line alone, then one from the top row down to the middle.
    EXPECT_EQ(analysis.text(analysis.linesTouching(QRectF(0.2, 0.52, 0.01, 0.01))), QStringLiteral("middle"));
    EXPECT_EQ(analysis.text(analysis.linesTouching(QRectF(0.2, 0.52, 0.4, 0.3))),
              QStringLiteral("top left\ntop right\nmiddle"));
    EXPECT_TRUE(analysis.linesTouching(QRectF(0.9, 0.3, 0.05, 0.05)).isEmpty());
}

TEST(TimelineLiveText, CacheKeepsThirtyAndEvictsTheLeastRecentlyCachedOrShown) {
    TimelineLiveTextAnalysisCache cache;
    QList<QUuid> ids;
    for (int i = 0; i < 30; ++i) {
        ids.append(QUuid::createUuid());
        cache.insert({ids.last(), {}});
    }
    cache.touch(ids[0]);              // re-shown: now most recent
    cache.touch(QUuid::createUuid()); // unknown ids are not added
    EXPECT_EQ(cache.order().size(), 30);
    cache.insert({QUuid::createUuid(), {}});
    EXPECT_TRUE(cache.find(ids[0]));
    EXPECT_FALSE(cache.find(ids[1]));
    EXPECT_EQ(cache.order().size(), 30);
    cache.insert({ids[5], {}}); // re-caching moves, never duplicates
    EXPECT_EQ(cache.order().count(ids[5]), 1);
    EXPECT_EQ(cache.order().last(), ids[5]);
}
