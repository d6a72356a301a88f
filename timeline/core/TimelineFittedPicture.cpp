#include "timeline/core/TimelineFittedPicture.h"

#include "timeline/core/TimelinePreviewGeometry.h"

#include <QPainter>

namespace pastframe {

QRectF TimelinePictureTarget::imageRect(QSizeF pictureSize) const {
    const QSizeF size = framePixelSize.isEmpty() ? pictureSize : framePixelSize;
    return timelineAspectFillRect(size, QRectF(QPointF(0, 0), QSizeF(viewSize)));
}

QSize TimelinePictureTarget::deviceSize() const {
    return (QSizeF(viewSize) * devicePixelRatio).toSize();
}

QImage timelineFittedPicture(const QImage& picture, const TimelinePictureTarget& target) {
    const QSize device = target.deviceSize();
    if (picture.isNull() || device.isEmpty())
        return {};
    const double ratio = target.devicePixelRatio;
    const QRectF logical = target.imageRect(picture.size());
    const QRectF placed(logical.topLeft() * ratio, logical.size() * ratio);
    QImage fitted;
    if (placed == QRectF(QPointF(0, 0), QSizeF(device)) && picture.size() == device) {
        fitted = picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    } else {
        fitted = QImage(device, QImage::Format_RGB32);
        if (fitted.isNull())
            return {};
        if (!placed.contains(QRectF(fitted.rect())))
            fitted.fill(Qt::black);
        QPainter painter(&fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(placed, picture);
    }
    fitted.setDevicePixelRatio(ratio);
    return fitted;
}

} // namespace pastframe
