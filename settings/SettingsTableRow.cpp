#include "settings/SettingsTableRow.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace pastframe {

namespace {
constexpr int kSidePadding = 12;
}

SettingsTableRow::SettingsTableRow(int rowHeight, SettingsTableColors::Stripe stripe,
                                   SettingsTableColors::Selection selection, QWidget* content, QWidget* parent)
    : QWidget(parent), m_stripe(stripe), m_selection(selection), m_content(content) {
    setFixedHeight(rowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
    layout->addWidget(content);
    if (selection == SettingsTableColors::Selection::selected)
        content->setForegroundRole(QPalette::HighlightedText);
}

void SettingsTableRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SettingsTableColors::color(palette(), m_stripe, m_selection));
}

void SettingsTableRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) {
        m_onClick();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace pastframe
