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
    // The rounded whole-pixel advance can fall short of the laid-out text by a fraction of a
    // pixel, which is enough for eliding to cut "59 minutes ago" to "59 minutes a…".
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 24, int(std::ceil(metrics.height())) + 14};
}

QRect TimelinePlayheadLabel::textRect() const {
    return rect().adjusted(12, 7, -12, -7);
}

QString TimelinePlayheadLabel::shownText() const {
    return QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, textRect().width());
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
    const QRect textBox = textRect();
    const QString shown = shownText();
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.75)); // a soft shadow one pixel down
    painter.drawText(textBox.translated(0, 1), Qt::AlignCenter, shown);
    painter.setPen(Qt::white);
    painter.drawText(textBox, Qt::AlignCenter, shown);
}

} // namespace pastframe
