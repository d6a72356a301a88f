#include "settings/SettingsColumnRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace pastframe {

namespace {
constexpr int kRowPadding = 8;
constexpr int kSpacing = 8;
constexpr int kDividerPadding = 14;
} // namespace

SettingsColumnRow::SettingsColumnRow(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title + QLatin1Char(':'), this)), m_content(new QVBoxLayout) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    layout->setSpacing(kSpacing);
    m_title->setFixedWidth(kLabelColumnWidth);
    m_title->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // A long title is cut rather than pushing the content column out of line.
    m_title->setWordWrap(false);
    m_title->setMinimumWidth(kLabelColumnWidth);
    layout->addWidget(m_title, 0, Qt::AlignTop);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(kSpacing);
    layout->addLayout(m_content, 1);
}

void SettingsColumnRow::addContent(QWidget* widget) {
    m_content->addWidget(widget);
}

void SettingsColumnRow::setFirstLineHeight(int height) {
    m_title->setMinimumHeight(height);
    m_title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

SettingsColumnDivider::SettingsColumnDivider(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kDividerPadding, 0, kDividerPadding);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid); // the palette's separator tone, light or dark
    layout->addWidget(line);
}

} // namespace pastframe
