#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

namespace pastframe {

// The geometry of the result grid, apart from drawing: 34-point side insets, 18-point spacing,
// items 360 to 520 points wide, frame tiles shaped by their 1.72 image, transcript cards 132
// high. Rows are top-aligned, so a short card stands level with the frame tiles beside it.
struct TimelineSearchResultsLayout {
    static constexpr double kSideInset = 34;
    static constexpr double kBottomInset = 34;
    static constexpr double kSpacing = 18;
    static constexpr double kMinimumItemWidth = 360;
    static constexpr double kMaximumItemWidth = 520;
    static constexpr double kAudioItemHeight = 132;
    static constexpr double kImageAspect = 1.72;

    // Item size for a grid `width` wide; `isAudio` for a transcript card.
    static QSizeF itemSize(double width, bool isAudio);
    static int columnCount(double width);
    // The rectangle of every item, in order, for items of the given kinds.
    static QList<QRectF> itemRects(double width, const QList<bool>& isAudio);
    // The height of the content (last row plus the bottom inset).
    static double contentHeight(const QList<QRectF>& rects);
};

} // namespace pastframe
