#pragma once

#include <QRectF>
#include <QSizeF>

namespace pastframe {

// The image scaled to cover the bounds: centred horizontally, its top edge on the bounds' top
// edge, any overflow cut at the sides or at the bottom. The bounds themselves when either size is
// empty.
QRectF timelineAspectFillRect(QSizeF imageSize, const QRectF& bounds);

// A rectangle normalised to the image (origin at the lower left, y upwards) placed on the image
// rectangle of a view whose y grows downwards.
QRectF timelineImageRectFromNormalized(const QRectF& normalized, const QRectF& imageRect);

// The other way: a view rectangle as a fraction of the image rectangle, origin at the lower left.
QRectF timelineNormalizedFromImageRect(const QRectF& viewRect, const QRectF& imageRect);

} // namespace pastframe
