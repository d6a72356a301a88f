#include "timeline/TimelineSearchAppFilterChip.h"

#include "timeline/model/TimelineAppVisualCache.h"

#include <QIcon>
#include <QPainter>

namespace pastframe {

namespace {
constexpr int kIconSize = 16;
constexpr int kSpacing = 7;
constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 7;
} // namespace

TimelineSearchAppFilterChip::TimelineSearchAppFilterChip(Options options, QWidget* parent)
    : QAbstractButton(parent), m_options(std::move(options)) {
    setText(m_options.title);
    setToolTip(m_options.title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QFont TimelineSearchAppFilterChip::chipFont() const {
    QFont font = this->font();
    font.setPointSizeF(9);
    font.setWeight(QFont::DemiBold);
    return font;
}

QImage TimelineSearchAppFilterChip::icon() const {
    // Asked at each paint: an icon that arrives later shows at the next repaint.
    if (m_options.bundleIdentifier)
        return TimelineAppVisualCache::shared().icon(m_options.bundleIdentifier);
    return {};
}

QSize TimelineSearchAppFilterChip::sizeHint() const {
    const QFontMetrics metrics(chipFont());
    const bool hasIcon = !icon().isNull() || m_options.showsGenericIcon;
    const int width =
        2 * kHorizontalPadding + metrics.horizontalAdvance(m_options.title) + (hasIcon ? kIconSize + kSpacing : 0);
    return QSize(width, std::max(kIconSize, metrics.height()) + 2 * kVerticalPadding);
}

void TimelineSearchAppFilterChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    const QColor accent = palette().color(QPalette::Highlight);
    if (m_options.isSelected) {
        painter.setBrush(accent);
        painter.setPen(QPen(accent, 1));
    } else {
        painter.setBrush(QColor(60, 60, 66, 220));
        painter.setPen(QPen(QColor(255, 255, 255, int(0.18 * 255)), 1));
    }
    painter.drawRoundedRect(capsule, radius, radius);

    int x = kHorizontalPadding;
    const QRect iconRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize);
    const QImage appIcon = icon();
    if (!appIcon.isNull()) {
        painter.drawImage(iconRect, appIcon);
        x += kIconSize + kSpacing;
    } else if (m_options.showsGenericIcon) {
        QIcon::fromTheme(QStringLiteral("view-grid"), QIcon::fromTheme(QStringLiteral("view-app-grid")))
            .paint(&painter, iconRect, Qt::AlignCenter, m_options.isSelected ? QIcon::Normal : QIcon::Disabled);
        x += kIconSize + kSpacing;
    }
    painter.setFont(chipFont());
    painter.setPen(m_options.isSelected ? QColor(Qt::white) : QColor(255, 255, 255, 235));
    painter.drawText(QRect(x, 0, width() - x - kHorizontalPadding, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     m_options.title);
}

} // namespace pastframe
