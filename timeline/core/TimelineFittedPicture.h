#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace pastframe {

// Where a frame's picture goes in the preview: the view's size and pixel ratio, and the frame's
// own pixel size (the picture's size stands in when that is unknown).
struct TimelinePictureTarget {
    QSizeF framePixelSize;
    QSize viewSize;
    double devicePixelRatio = 1;

    // The aspect-fill rectangle in view coordinates for a picture of the given size.
    QRectF imageRect(QSizeF pictureSize) const;
    QSize deviceSize() const;
    friend bool operator==(const TimelinePictureTarget&, const TimelinePictureTarget&) = default;
};

// The picture as the view shows it: scaled smoothly to its aspect-fill rectangle, cut to the view
// and held in the view's device pixels in an opaque format, so that painting it is a plain copy.
// A picture that already is the view's size comes back as it is, only converted when it has to
// be. Null for a null picture or an empty view. Safe on any thread.
QImage timelineFittedPicture(const QImage& picture, const TimelinePictureTarget& target);

} // namespace pastframe
