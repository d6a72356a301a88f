#include "app/StatusIcon.h"

#include "engine/AppInfo.h"

#include <QPainter>

namespace pastframe::StatusIcon {

namespace {
constexpr int kWidth = 32;
constexpr int kHeight = 18;
constexpr qreal kInactiveAlpha = 0.28;

// The geometry is given with the origin at the lower left; Qt's is at the upper left.
QRectF flipped(qreal x, qreal y, qreal width, qreal height) {
    return {x, kHeight - y - height, width, height};
}
} // namespace

QImage draw(bool screenRunning, bool audioRunning, qreal scale) {
    QImage image(QSize(kWidth, kHeight) * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    auto dotColour = [](bool running) {
        QColor colour(Qt::black);
        colour.setAlphaF(running ? 1.0 : kInactiveAlpha);
        return colour;
    };
    painter.setBrush(dotColour(screenRunning));
    painter.drawEllipse(flipped(1, 10, 5, 5));
    painter.setBrush(dotColour(audioRunning));
    painter.drawEllipse(flipped(1, 3, 5, 5));

    // The symbol: three horizontal rules with tick marks, in a 16x16 box at x 14, y 1.
    const QRectF box = flipped(14, 1, 16, 16);
    painter.setBrush(Qt::black);
    for (int row = 0; row < 3; ++row) {
        const qreal y = box.top() + 3 + row * 5;
        painter.drawRect(QRectF(box.left() + 1, y, 14, 1.5));
        for (int tick = 0; tick < 4; ++tick)
            painter.drawRect(QRectF(box.left() + 1 + tick * 4.5, y - 1.5, 1.2, 1.5 + (row % 2 ? 0 : 1.5)));
    }
    return image;
}

QString accessibilityLabel(bool screenRunning, bool audioRunning) {
    return AppInfo::displayName() + QStringLiteral(", screen recording ") +
           (screenRunning ? QStringLiteral("active") : QStringLiteral("inactive")) +
           QStringLiteral(", audio recording ") +
           (audioRunning ? QStringLiteral("active") : QStringLiteral("inactive"));
}

} // namespace pastframe::StatusIcon
