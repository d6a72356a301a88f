#include "timeline/TimelineSearchAppFilterChip.h"

#include "timeline/model/TimelineAppVisualCache.h"

#include <QPainter>

namespace pastframe {

namespace {
constexpr int kIconSize = 16;
constexpr int kSpacing = 7;
constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 7;

// Four rounded squares, drawn rather than taken from the icon theme: many desktops have no theme
// with a grid icon, and the chip would show a gap where it belongs.
void paintGridSymbol(QPainter& painter, const QRect& slot, const QColor& color) {
    constexpr double kSide = 11;
    constexpr double kGap = 1.6;
    const double cell = (kSide - kGap) / 2;
    const QPointF origin = QRectF(slot).center() - QPointF(kSide / 2, kSide / 2);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            painter.drawRoundedRect(
                QRectF(origin + QPointF(column * (cell + kGap), row * (cell + kGap)), QSizeF(cell, cell)), 1.3, 1.3);
    painter.restore();
}

} // namespace

TimelineSearchAppFilterChip::TimelineSearchAppFilterChip(Options options, TimelineAppVisualCache& visuals,
                                                         QWidget* parent)
    : QAbstractButton(parent), m_options(std::move(options)), m_visuals(visuals) {
    setText(m_options.title);
    setToolTip(m_options.title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TimelineSearchAppFilterChip::setChosen(bool chosen) {
    if (m_options.isSelected == chosen)
        return;
    m_options.isSelected = chosen;
    update();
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
        return m_visuals.icon(m_options.bundleIdentifier);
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
        paintGridSymbol(painter, iconRect, m_options.isSelected ? QColor(Qt::white) : QColor(255, 255, 255, 150));
        x += kIconSize + kSpacing;
    }
    painter.setFont(chipFont());
    painter.setPen(m_options.isSelected ? QColor(Qt::white) : QColor(255, 255, 255, 235));
    painter.drawText(QRect(x, 0, width() - x - kHorizontalPadding, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     m_options.title);
}

} // namespace pastframe
