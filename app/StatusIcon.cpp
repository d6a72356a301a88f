#include "app/StatusIcon.h"

#include "engine/base/AppInfo.h"

#include <QPainter>
#include <QPainterPath>

namespace pastframe::StatusIcon {

namespace {

// The drawing is laid out on a 24-unit square and scaled to each size.
constexpr qreal kUnits = 24.0;

bool isLight(const QColor& colour) {
    // Relative luminance, near enough for telling a light panel from a dark one.
    return 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF() > 0.5;
}

void drawDot(QPainter& painter, QPointF centre, bool running, const QColor& foreground) {
    constexpr qreal kRadius = 4.0;
    if (running) {
        painter.setPen(QPen(foreground, 1.0));
        painter.setBrush(kRecordingColor);
        painter.drawEllipse(centre, kRadius, kRadius);
    } else {
        painter.setPen(QPen(foreground, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, kRadius - 0.8, kRadius - 0.8);
    }
}

} // namespace

QColor foregroundColor(PanelTone tone) {
    return tone == PanelTone::dark ? QColor(0xf4, 0xf4, 0xf4) : QColor(0x1f, 0x1f, 0x1f);
}

QImage draw(Recording recording, PanelTone tone, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kUnits, size / kUnits);
    const QColor foreground = foregroundColor(tone);

    drawDot(painter, QPointF(5.0, 7.5), recording.screen, foreground);
    drawDot(painter, QPointF(5.0, 16.5), recording.audio, foreground);

    // The symbol: three rules with tick marks, like a ruler seen over time.
    painter.setPen(Qt::NoPen);
    painter.setBrush(foreground);
    for (int row = 0; row < 3; ++row) {
        const qreal y = 6.0 + row * 6.0;
        painter.drawRect(QRectF(11.5, y, 11.0, 2.0));
        for (int tick = 0; tick < 3; ++tick) {
            const qreal height = (tick + row) % 2 == 0 ? 2.5 : 1.5;
            painter.drawRect(QRectF(12.0 + tick * 4.0, y - height, 1.5, height));
        }
    }
    return image;
}

QIcon icon(Recording recording, PanelTone tone) {
    QIcon result;
    for (int size : kSizes)
        result.addPixmap(QPixmap::fromImage(draw(recording, tone, size)));
    return result;
}

PanelTone choosePanelTone(std::optional<QColor> trayForeground, std::optional<QColor> behindIcon) {
    if (trayForeground && trayForeground->isValid())
        return isLight(*trayForeground) ? PanelTone::dark : PanelTone::light;
    if (behindIcon && behindIcon->isValid())
        return isLight(*behindIcon) ? PanelTone::light : PanelTone::dark;
    return PanelTone::dark;
}

QString accessibilityLabel(Recording recording) {
    return AppInfo::displayName() + QStringLiteral(", screen recording ") +
           (recording.screen ? QStringLiteral("active") : QStringLiteral("inactive")) +
           QStringLiteral(", audio recording ") +
           (recording.audio ? QStringLiteral("active") : QStringLiteral("inactive"));
}

QString toolTip(Recording recording, HistoryKey key, const Waiting& waiting,
                const std::optional<QString>& timelineShortcut) {
    QStringList lines;
    // First, where a glance at the tooltip reads it: quitting now would lose the whole history.
    if (key == HistoryKey::onlyInMemory)
        lines.append(QStringLiteral("Your history's key is in no keyring: it will not open after %1 ends")
                         .arg(AppInfo::displayName()));
    lines.append(accessibilityLabel(recording));
    if (waiting.nothingStored)
        lines.append(*waiting.nothingStored);
    for (AwaitedAnswer answer : waiting.answers)
        lines.append(AwaitedAnswers::waitingText(answer));
    if (waiting.recordScreenLost)
        lines.append(kSwitchRecordScreenOn);
    lines.append(timelineShortcut ? QStringLiteral("%1 opens the timeline").arg(*timelineShortcut)
                                  : QStringLiteral("No shortcut opens the timeline: choose one in Settings"));
    return lines.join(QLatin1Char('\n'));
}

QIcon applicationIcon() {
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = size * 0.22;
        // A faint light rim keeps the square apart from a dark window behind it.
        painter.setPen(QPen(QColor(255, 255, 255, 60), std::max(1.0, size / 48.0)));
        painter.setBrush(QColor(0x2b, 0x31, 0x3a));
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), radius, radius);
        // The tray symbol, recording the screen, inset so it keeps clear of the corners.
        const int inset = qRound(size * 0.12);
        painter.drawImage(QRect(inset, inset, size - 2 * inset, size - 2 * inset),
                          draw({.screen = true, .audio = false}, PanelTone::dark, size - 2 * inset));
        painter.end();
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

} // namespace pastframe::StatusIcon
