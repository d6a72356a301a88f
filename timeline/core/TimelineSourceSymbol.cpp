#include "timeline/core/TimelineSourceSymbol.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace pastframe {

namespace {

QImage drawnSymbol(AudioSource source, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 15.0, side / 15.0);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    if (source == AudioSource::microphone) {
        painter.drawRoundedRect(QRectF(5, 1, 5, 8.5), 2.5, 2.5);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(3, 3.5, 9, 8), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(7.5, 11.5), QPointF(7.5, 13.8));
    } else {
        QPainterPath speaker;
        speaker.moveTo(1, 5.5);
        speaker.lineTo(4, 5.5);
        speaker.lineTo(8, 2);
        speaker.lineTo(8, 13);
        speaker.lineTo(4, 9.5);
        speaker.lineTo(1, 9.5);
        speaker.closeSubpath();
        painter.drawPath(speaker);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(6.5, 4.5, 5, 6), -50 * 16, 100 * 16);
        painter.drawArc(QRectF(6, 2, 8.5, 11), -55 * 16, 110 * 16);
    }
    return image;
}

} // namespace

QImage timelineSourceSymbol(AudioSource source, int side) {
    const QString name = source == AudioSource::microphone ? QStringLiteral("audio-input-microphone-symbolic")
                                                           : QStringLiteral("audio-volume-high-symbolic");
    const QIcon themed = QIcon::fromTheme(name);
    if (themed.isNull())
        return drawnSymbol(source, side);
    // Symbolic icons come dark; they are recoloured white to sit on the coloured bar.
    QImage image = themed.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), Qt::white);
    return image;
}

} // namespace pastframe
