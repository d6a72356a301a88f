#include "timeline/core/TimelineBottomBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace pastframe {

TimelineBottomBar::TimelineBottomBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

double TimelineBottomBar::tintAt(double distanceFromBottom) {
    const double fade = std::clamp((distanceFromBottom - kSolidHeight) / kFadeHeight, 0.0, 1.0);
    return kTint * (1 - fade);
}

void TimelineBottomBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_layer.paint(painter, *this, [this](QPainter& layer) { drawTint(layer); });
}

void TimelineBottomBar::drawTint(QPainter& painter) const {
    const double h = height();
    QLinearGradient gradient(0, h, 0, h - kSolidHeight - kFadeHeight);
    gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, kTint));
    gradient.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, kTint));
    gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
    painter.fillRect(rect(), gradient);
}

} // namespace pastframe
