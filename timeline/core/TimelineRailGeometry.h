#pragma once

#include "timeline/core/TimelineTranscriptBar.h"
#include "timeline/model/TimelineAppSegment.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <optional>

namespace pastframe {

// Width of one frame's slot on the rail.
inline constexpr double kTimelineFrameStride = 96;
// Height of the scrolled strip: icons, segment bars and the microphone transcript row.
inline constexpr double kTimelineRailStripHeight = 132;
// Room above the strip for the system-audio row, which sits 26 px above the strip's top edge. A
// widget cannot draw outside itself, so the rail widget is this much taller than the strip.
inline constexpr double kTimelineRailOverhang = 32;
inline constexpr double kTimelineRailWidgetHeight = kTimelineRailStripHeight + kTimelineRailOverhang;
inline constexpr double kTimelineTranscriptBarMinWidth = 26;
inline constexpr double kTimelineTranscriptBarHeight = 26;

// Whole frame index nearest to a position, halves away from zero (2.5 gives 3).
qsizetype timelineRoundedIndex(double position);

// Where everything on the rail goes, for a rail widget of the given size. Rectangles of the strip's
// content are in content coordinates (slot i spans x 96·i … 96·(i+1), y 0 at the strip's top);
// contentRect() places the content in the widget.
class TimelineRailGeometry {
public:
    TimelineRailGeometry(double width, double height) : m_width(width), m_height(height) {}

    // The strip shifted so that the centre of slot floatIndex lies under the playhead; empty
    // without frames.
    QRectF contentRect(double floatIndex, qsizetype frameCount) const;
    QRectF playheadRect() const;
    QRectF playheadShadowRect() const;
    double stripCentreY() const;

    static QRectF segmentBarRect(const TimelineAppSegment& segment);
    static QRectF segmentIconRect(const TimelineAppSegment& segment);
    // The bar widened to its minimum and to its label (labelWidth plus the label room).
    static QRectF transcriptBarRect(const TimelineTranscriptBar& bar, double labelWidth);
    static QRectF transcriptIconRect(); // inside the bar
    static QRectF transcriptTextRect(double barWidth);

    // The start index of the segment whose icon holds the point (widget coordinates); the first
    // match wins. Absent outside the icon row or between icons.
    std::optional<qsizetype> segmentStartIndex(QPointF point, double floatIndex, qsizetype frameCount,
                                               const QList<TimelineAppSegment>& segments) const;
    // The frame whose slot lies under the point (widget coordinates), at any height of the rail;
    // absent before the oldest frame's slot and after the newest one's.
    std::optional<qsizetype> frameIndexAt(QPointF point, double floatIndex, qsizetype frameCount) const;

private:
    double m_width;
    double m_height;
};

} // namespace pastframe
