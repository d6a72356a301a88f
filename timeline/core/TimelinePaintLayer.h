#pragma once

#include <QImage>
#include <functional>

class QPainter;
class QWidget;

namespace pastframe {

// A widget's drawing kept as a transparent picture of its device pixels, redrawn only after
// invalidate() or a change of size or pixel ratio. A strip widget sits over the frame picture and
// is repainted with it whenever a new picture arrives; copying the kept drawing then costs far
// less than drawing shapes and text again. Over is associative, so the kept drawing over the
// picture looks as drawing straight onto it would.
class TimelinePaintLayer {
public:
    using Draw = std::function<void(QPainter&)>;

    void invalidate() { m_valid = false; }
    // The widget's drawing, drawn first with draw when it has to be.
    const QImage& image(const QWidget& widget, const Draw& draw);
    // Copies the drawing onto the widget's painter.
    void paint(QPainter& painter, const QWidget& widget, const Draw& draw);

private:
    QImage m_image;
    bool m_valid = false;
};

} // namespace pastframe
