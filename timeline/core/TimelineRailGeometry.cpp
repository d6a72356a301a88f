#include "timeline/core/TimelineRailGeometry.h"

#include <algorithm>
#include <cmath>

namespace pastframe {

qsizetype timelineRoundedIndex(double position) {
    return qsizetype(std::round(position));
}

double TimelineRailGeometry::stripCentreY() const {
    return kTimelineRailOverhang + (m_height - kTimelineRailOverhang) / 2;
}

QRectF TimelineRailGeometry::contentRect(double floatIndex, qsizetype frameCount) const {
    if (frameCount <= 0)
        return {};
    return {m_width / 2 - kTimelineFrameStride / 2 - floatIndex * kTimelineFrameStride,
            stripCentreY() - kTimelineRailStripHeight / 2, double(frameCount) * kTimelineFrameStride,
            kTimelineRailStripHeight};
}

QRectF TimelineRailGeometry::playheadRect() const {
    return {m_width / 2 - 1.5, stripCentreY() - 36, 3, 72};
}

QRectF TimelineRailGeometry::playheadShadowRect() const {
    return {m_width / 2 - 4, stripCentreY() - 9, 8, 18};
}

namespace {

double segmentX(const TimelineAppSegment& segment) {
    return double(segment.startIndex) * kTimelineFrameStride;
}

double segmentWidth(const TimelineAppSegment& segment) {
    return double(std::max<qsizetype>(1, segment.endIndex - segment.startIndex + 1)) * kTimelineFrameStride;
}

} // namespace

QRectF TimelineRailGeometry::segmentBarRect(const TimelineAppSegment& segment) {
    return {segmentX(segment), 62, segmentWidth(segment), 8};
}

QRectF TimelineRailGeometry::segmentIconRect(const TimelineAppSegment& segment) {
    return {segmentX(segment) + segmentWidth(segment) * 0.5 - 22, 44, 44, 44};
}

QRectF TimelineRailGeometry::transcriptBarRect(const TimelineTranscriptBar& bar, double labelWidth) {
    const double start = bar.startFramePosition;
    const double end = bar.endFramePosition;
    double width = std::max((end - start) * kTimelineFrameStride, kTimelineTranscriptBarMinWidth);
    if (width <= labelWidth + kTranscriptLabelRoom)
        width = labelWidth + kTranscriptLabelRoom;
    const double centreX = (start + end) * 0.5 * kTimelineFrameStride + kTimelineFrameStride / 2;
    const double y = bar.source == AudioSource::microphone ? 4 : -kTimelineTranscriptBarHeight;
    return {centreX - width * 0.5, y, width, kTimelineTranscriptBarHeight};
}

QRectF TimelineRailGeometry::transcriptIconRect() {
    return {7, 5.5, 15, 15};
}

QRectF TimelineRailGeometry::transcriptTextRect(double barWidth) {
    return {kTranscriptTextX, 6, std::max(0.0, barWidth - kTranscriptLabelRoom), 14};
}

std::optional<qsizetype> TimelineRailGeometry::segmentStartIndex(QPointF point, double floatIndex, qsizetype frameCount,
                                                                 const QList<TimelineAppSegment>& segments) const {
    const QRectF content = contentRect(floatIndex, frameCount);
    const double x = point.x() - content.x();
    const double y = point.y() - content.y();
    if (y < 44 || y > 88)
        return std::nullopt;
    for (const TimelineAppSegment& segment : segments) {
        const double left = segmentIconRect(segment).left();
        if (left <= x && x <= left + 44)
            return segment.startIndex;
    }
    return std::nullopt;
}

std::optional<qsizetype> TimelineRailGeometry::frameIndexAt(QPointF point, double floatIndex,
                                                            qsizetype frameCount) const {
    const QRectF content = contentRect(floatIndex, frameCount);
    if (content.isEmpty() || point.x() < content.left() || point.x() >= content.right())
        return std::nullopt;
    const auto index = qsizetype(std::floor((point.x() - content.left()) / kTimelineFrameStride));
    return std::clamp<qsizetype>(index, 0, frameCount - 1);
}

} // namespace pastframe
