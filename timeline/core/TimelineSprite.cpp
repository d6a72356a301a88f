#include "timeline/core/TimelineSprite.h"

#include <QPainter>
#include <cmath>

namespace pastframe {

void TimelineSprite::paint(QPainter& painter, const QRectF& bounds, double devicePixelRatio, int variant,
                           const Draw& draw) {
    const double ratio = devicePixelRatio;
    const QRectF device(bounds.topLeft() * ratio, bounds.size() * ratio);
    const QPoint corner(int(std::floor(device.left())), int(std::floor(device.top())));
    const QSize size(int(std::ceil(device.right())) - corner.x(), int(std::ceil(device.bottom())) - corner.y());
    if (size.isEmpty())
        return;
    const QPointF fraction = device.topLeft() - QPointF(corner);
    const bool same = !m_image.isNull() && m_image.devicePixelRatio() == ratio && m_variant == variant &&
                      m_size == bounds.size() && std::abs(m_fraction.x() - fraction.x()) < 1e-6 &&
                      std::abs(m_fraction.y() - fraction.y()) < 1e-6;
    if (!same) {
        m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (m_image.isNull())
            return;
        m_image.setDevicePixelRatio(ratio);
        m_image.fill(Qt::transparent);
        QPainter piece(&m_image);
        piece.setRenderHints(painter.renderHints());
        piece.setFont(painter.font());
        piece.translate(-QPointF(corner) / ratio);
        draw(piece);
        m_fraction = fraction;
        m_size = bounds.size();
        m_variant = variant;
    }
    painter.drawImage(QPointF(corner) / ratio, m_image);
}

} // namespace pastframe
