#include "timeline/core/TimelinePreviewGeometry.h"

#include <algorithm>

namespace pastframe {

QRectF timelineAspectFillRect(QSizeF imageSize, const QRectF& bounds) {
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(bounds.width() > 0) || !(bounds.height() > 0))
        return bounds;
    const double scale = std::max(bounds.width() / imageSize.width(), bounds.height() / imageSize.height());
    const double width = imageSize.width() * scale;
    const double height = imageSize.height() * scale;
    return {bounds.center().x() - 0.5 * width, bounds.top(), width, height};
}

QRectF timelineImageRectFromNormalized(const QRectF& normalized, const QRectF& imageRect) {
    return {imageRect.x() + normalized.x() * imageRect.width(),
            imageRect.y() + (1 - normalized.y() - normalized.height()) * imageRect.height(),
            normalized.width() * imageRect.width(), normalized.height() * imageRect.height()};
}

QRectF timelineNormalizedFromImageRect(const QRectF& viewRect, const QRectF& imageRect) {
    if (imageRect.width() <= 0 || imageRect.height() <= 0)
        return {};
    const double x = (viewRect.x() - imageRect.x()) / imageRect.width();
    const double width = viewRect.width() / imageRect.width();
    const double height = viewRect.height() / imageRect.height();
    const double y = 1 - (viewRect.y() - imageRect.y()) / imageRect.height() - height;
    return {x, y, width, height};
}

} // namespace pastframe
