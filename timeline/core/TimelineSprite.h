#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <functional>

class QPainter;

namespace pastframe {

// A small piece of a widget's drawing (a bar, the playhead) kept as a picture aligned to device
// pixels and then only copied. Antialiased shapes and text are filled span by span, which Qt hands
// to its helper threads and waits for; a copy is one pass. The piece is drawn again only when it
// moves by a fraction of a pixel, grows, changes its variant or meets another pixel ratio, so the
// copy lands exactly where drawing it would have.
class TimelineSprite {
public:
    using Draw = std::function<void(QPainter&)>;

    // Draws what draw paints inside bounds (in the painter's logical coordinates, which must be
    // unscaled) through the kept picture.
    void paint(QPainter& painter, const QRectF& bounds, double devicePixelRatio, int variant, const Draw& draw);
    void invalidate() { m_image = QImage(); }

private:
    QImage m_image;
    QPointF m_fraction;
    QSizeF m_size;
    int m_variant = 0;
};

} // namespace pastframe
