#include "timeline/TimelineSearchResultsLayout.h"

#include "timeline/TimelineViewModel.h"

#include <algorithm>

namespace pastframe {

int TimelineSearchResultsLayout::columnCount(double width) {
    return timelineGridColumnCount(width);
}

QSizeF TimelineSearchResultsLayout::itemSize(double width, bool isAudio) {
    const double available = std::max(0.0, width - 2 * kSideInset);
    const int columns = columnCount(width);
    const double itemWidth =
        std::clamp((available - (columns - 1) * kSpacing) / columns, kMinimumItemWidth, kMaximumItemWidth);
    // 8 + 8 of padding, an 18-point caption and 8 between image and caption.
    const double height = isAudio ? kAudioItemHeight : (itemWidth - 16) / kImageAspect + 42;
    return QSizeF(itemWidth, height);
}

QList<QRectF> TimelineSearchResultsLayout::itemRects(double width, const QList<bool>& isAudio) {
    QList<QRectF> rects;
    rects.reserve(isAudio.size());
    const int columns = columnCount(width);
    double top = 0;
    for (qsizetype rowStart = 0; rowStart < isAudio.size(); rowStart += columns) {
        double rowHeight = 0;
        double x = kSideInset;
        for (qsizetype i = rowStart; i < std::min<qsizetype>(isAudio.size(), rowStart + columns); ++i) {
            const QSizeF size = itemSize(width, isAudio[i]);
            rects.append(QRectF(QPointF(x, top), size));
            x += size.width() + kSpacing;
            rowHeight = std::max(rowHeight, size.height());
        }
        top += rowHeight + kSpacing;
    }
    return rects;
}

double TimelineSearchResultsLayout::contentHeight(const QList<QRectF>& rects) {
    double bottom = 0;
    for (const QRectF& rect : rects)
        bottom = std::max(bottom, rect.bottom());
    return bottom + kBottomInset;
}

} // namespace pastframe
