#include "timeline/core/TimelineRailGeometry.h"

#include <gtest/gtest.h>

using namespace pastframe;

namespace {

TimelineAppSegment segment(qsizetype start, qsizetype end) {
    TimelineAppSegment s;
    s.id = QUuid::createUuid();
    s.startIndex = start;
    s.endIndex = end;
    return s;
}

} // namespace

TEST(TimelineRailGeometry, PutsTheCentreOfSlotFloatIndexUnderThePlayhead) {
    const TimelineRailGeometry rail(1000, kTimelineRailWidgetHeight);
    struct Case {
        double floatIndex;
        qsizetype frames;
        double expectedX;
    };
    for (const Case& c : {Case{0, 1, 500 - 48}, Case{0, 10, 452}, Case{4.5, 10, 452 - 432}, Case{9, 10, 452 - 864}}) {
        const QRectF content = rail.contentRect(c.floatIndex, c.frames);
        EXPECT_DOUBLE_EQ(content.x(), c.expectedX) << c.floatIndex;
        EXPECT_DOUBLE_EQ(content.width(), c.frames * 96.0);
        EXPECT_DOUBLE_EQ(content.height(), 132);
        // The slot centre lies on the playhead's centre line.
        EXPECT_DOUBLE_EQ(content.x() + c.floatIndex * 96 + 48, rail.playheadRect().center().x());
    }
    EXPECT_TRUE(rail.contentRect(3, 0).isEmpty());
    // The strip fills the widget below the overhang; the playhead is centred on the strip.
    EXPECT_DOUBLE_EQ(rail.contentRect(0, 1).top(), kTimelineRailOverhang);
    EXPECT_DOUBLE_EQ(rail.playheadRect().center().y(), rail.contentRect(0, 1).center().y());
    EXPECT_DOUBLE_EQ(rail.playheadRect().height(), 72);
}

TEST(TimelineRailGeometry, PlacesSegmentsIconsAndTranscriptRows) {
    const TimelineAppSegment run = segment(2, 4);
    EXPECT_EQ(TimelineRailGeometry::segmentBarRect(run), QRectF(192, 62, 288, 8));
    EXPECT_EQ(TimelineRailGeometry::segmentIconRect(run), QRectF(192 + 144 - 22, 44, 44, 44));
    // An end below the start is drawn one slot wide.
    EXPECT_EQ(TimelineRailGeometry::segmentBarRect(segment(3, 1)), QRectF(288, 62, 96, 8));

    struct Case {
        const char* name;
        TimelineTranscriptBar bar;
        double labelWidth;
        QRectF expected;
    };
    const Case cases[] = {
        // Centre x = (s + e) / 2 × 96 + 48; a short bar takes its label's width plus 34.
        {"point bar widened to its label",
         {{}, 1, 1, AudioSource::microphone, "x", 0, {}},
         10,
         QRectF(144 - 22, 4, 44, 26)},
        {"empty label still gets its room",
         {{}, 1, 1, AudioSource::microphone, "", 0, {}},
         0,
         QRectF(144 - 17, 4, 34, 26)},
        {"long span keeps its span", {{}, 0, 5, AudioSource::system, "x", 0, {}}, 10, QRectF(48, -26, 480, 26)},
        {"span exactly as wide as its label is widened to label",
         {{}, 0, 1, AudioSource::system, "x", 0, {}},
         62,
         QRectF(96 - 48, -26, 96, 26)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimelineRailGeometry::transcriptBarRect(c.bar, c.labelWidth), c.expected) << c.name;
    EXPECT_EQ(TimelineRailGeometry::transcriptTextRect(20).width(), 0); // never negative
    EXPECT_EQ(TimelineRailGeometry::transcriptTextRect(100), QRectF(27, 6, 66, 14));
}

TEST(TimelineRailGeometry, HitTestsIconsOnly) {
    const TimelineRailGeometry rail(960, kTimelineRailWidgetHeight);
    const QList<TimelineAppSegment> segments{segment(0, 1), segment(2, 2), segment(3, 9)};
    // floatIndex 0: content x = 480 − 48 = 432, content top = 32.
    const double x0 = 432;
    const double top = 32;
    struct Case {
        const char* name;
        QPointF point;
        std::optional<qsizetype> expected;
    };
    const Case cases[] = {
        {"centre of the first icon", {x0 + 96, top + 66}, 0},
        {"left edge of the first icon", {x0 + 96 - 22, top + 44}, 0},
        {"bottom edge of the second icon", {x0 + 240, top + 88}, 2},
        {"just above the icon row", {x0 + 96, top + 43.9}, std::nullopt},
        {"just below the icon row", {x0 + 96, top + 88.1}, std::nullopt},
        {"between icons", {x0 + 170, top + 66}, std::nullopt},
        {"third segment's icon in its middle", {x0 + 3 * 96 + 336, top + 66}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rail.segmentStartIndex(c.point, 0, 10, segments), c.expected) << c.name;
    // The icons move with the strip.
    EXPECT_EQ(rail.segmentStartIndex({x0 + 96 - 96, top + 66}, 1, 10, segments), 0);
}

TEST(TimelineRailGeometry, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(timelineRoundedIndex(2.5), 3);
    EXPECT_EQ(timelineRoundedIndex(4.49), 4);
    EXPECT_EQ(timelineRoundedIndex(4.5), 5);
    EXPECT_EQ(timelineRoundedIndex(-0.5), -1);
}
