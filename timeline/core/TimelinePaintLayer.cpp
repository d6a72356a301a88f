#include "timeline/core/TimelinePaintLayer.h"

#include <QPainter>
#include <QWidget>

namespace pastframe {

const QImage& TimelinePaintLayer::image(const QWidget& widget, const Draw& draw) {
    const double ratio = widget.devicePixelRatioF();
    const QSize device = (QSizeF(widget.size()) * ratio).toSize();
    if (m_valid && m_image.size() == device && m_image.devicePixelRatio() == ratio)
        return m_image;
    if (m_image.size() != device)
        m_image = QImage(device, QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(ratio);
    m_image.fill(Qt::transparent);
    if (!m_image.isNull()) {
        QPainter painter(&m_image);
        draw(painter);
    }
    m_valid = true;
    return m_image;
}

void TimelinePaintLayer::paint(QPainter& painter, const QWidget& widget, const Draw& draw) {
    const QImage& drawn = image(widget, draw);
    if (!drawn.isNull())
        painter.drawImage(QPointF(0, 0), drawn);
}

} // namespace pastframe
