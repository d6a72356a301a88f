#include "settings/SettingsTableBox.h"

#include "settings/SettingsTableColors.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace pastframe {

// The scrolled content: paints the stripe column behind the rows.
class SettingsTableBox::StripedRows : public QWidget {
public:
    StripedRows(int rowHeight, int stripes, QWidget* parent)
        : QWidget(parent), m_rowHeight(rowHeight), m_stripes(stripes) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        for (int i = 0; i < m_stripes; ++i)
            painter.fillRect(QRect(0, i * m_rowHeight, width(), m_rowHeight),
                             SettingsTableColors::color(palette(), SettingsTableColors::stripeAt(i)));
    }

private:
    int m_rowHeight;
    int m_stripes;
};

SettingsTableBox::SettingsTableBox(int rowHeight, int visibleRows, QWidget* parent)
    : QFrame(parent), m_rowHeight(rowHeight), m_visibleRows(std::max(0, visibleRows)), m_scroll(new QScrollArea(this)),
      m_rows(new StripedRows(rowHeight, m_visibleRows, nullptr)), m_rowLayout(new QVBoxLayout(m_rows)),
      m_outer(new QVBoxLayout(this)) {
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    setForegroundRole(QPalette::Mid); // the border: the palette's separator tone
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    m_outer->setContentsMargins(1, 1, 1, 1);
    m_outer->setSpacing(0);

    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_rowLayout->addStretch(1);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_rows);
    m_scroll->setFixedHeight(m_rowHeight * m_visibleRows);
    m_outer->addWidget(m_scroll);
}

void SettingsTableBox::addRow(QWidget* row) {
    m_rowLayout->insertWidget(m_rowLayout->count() - 1, row);
}

void SettingsTableBox::clearRows() {
    while (m_rowLayout->count() > 1) {
        QLayoutItem* item = m_rowLayout->takeAt(0);
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
}

int SettingsTableBox::rowCount() const {
    return m_rowLayout->count() - 1;
}

QWidget* SettingsTableBox::rowAt(int index) const {
    if (index < 0 || index >= rowCount())
        return nullptr;
    return m_rowLayout->itemAt(index)->widget();
}

void SettingsTableBox::setFooter(QWidget* footer) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    m_outer->addWidget(line);
    m_outer->addWidget(footer);
}

} // namespace pastframe
