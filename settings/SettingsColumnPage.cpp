#include "settings/SettingsColumnPage.h"

#include <QVBoxLayout>

namespace pastframe {

namespace {
constexpr int kSideMargin = 34;
constexpr int kTopBottomMargin = 24;
} // namespace

SettingsColumnPage::SettingsColumnPage(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    m_layout->setContentsMargins(kSideMargin, kTopBottomMargin, kSideMargin, kTopBottomMargin);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
}

void SettingsColumnPage::addContent(QWidget* widget) {
    // Before the trailing stretch, so content stays at the top.
    m_layout->insertWidget(m_layout->count() - 1, widget);
}

int SettingsColumnPage::measuredContentHeight(int width) const {
    // Wrapped help texts grow taller as the page gets narrower: measure at the width it will have.
    if (m_layout->hasHeightForWidth())
        return m_layout->totalHeightForWidth(width);
    return m_layout->totalSizeHint().height();
}

} // namespace pastframe
