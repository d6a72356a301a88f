#include "settings/LoadingButton.h"

#include <QPainter>
#include <QPixmap>

namespace pastframe {

namespace {

constexpr int kSpinnerSize = 14;
constexpr int kFrameCount = 12;
constexpr int kFrameIntervalMs = 80;

} // namespace

LoadingButton::LoadingButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    m_spinnerTimer.setInterval(kFrameIntervalMs);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % kFrameCount;
        drawSpinnerFrame();
    });
}

void LoadingButton::setLoading(bool loading) {
    if (loading == m_loading)
        return;
    m_loading = loading;
    setEnabled(!loading);
    if (loading) {
        m_frame = 0;
        drawSpinnerFrame();
        m_spinnerTimer.start();
    } else {
        m_spinnerTimer.stop();
        setIcon(QIcon());
    }
}

void LoadingButton::drawSpinnerFrame() {
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(QSize(kSpinnerSize, kSpinnerSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Disabled, QPalette::ButtonText), 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF bounds(2, 2, kSpinnerSize - 4, kSpinnerSize - 4);
    // An arc of 270 degrees that turns one step per frame.
    painter.drawArc(bounds, -m_frame * (360 / kFrameCount) * 16, 270 * 16);
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(kSpinnerSize, kSpinnerSize));
}

} // namespace pastframe
