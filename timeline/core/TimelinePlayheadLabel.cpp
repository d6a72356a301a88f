#include "timeline/core/TimelinePlayheadLabel.h"

#include "timeline/core/TimelineStripFonts.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace pastframe {

TimelinePlayheadLabel::TimelinePlayheadLabel(QWidget* parent) : QWidget(parent) {
    setFont(timelinePlayheadLabelFont());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TimelinePlayheadLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_layer.invalidate();
    updateGeometry();
    update();
}

QSize TimelinePlayheadLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 24, metrics.height() + 14};
}

void TimelinePlayheadLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_layer.paint(painter, *this, [this](QPainter& layer) { drawLabel(layer); });
}

void TimelinePlayheadLabel::drawLabel(QPainter& painter) {
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(16.0, box.height() / 2);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12), 1));
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.58));
    painter.drawRoundedRect(box, radius, radius);
    const QRect textRect = rect().adjusted(12, 7, -12, -7);
    const QString shown = QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, textRect.width());
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.75)); // a soft shadow one pixel down
    painter.drawText(textRect.translated(0, 1), Qt::AlignCenter, shown);
    painter.setPen(Qt::white);
    painter.drawText(textRect, Qt::AlignCenter, shown);
}

} // namespace pastframe
