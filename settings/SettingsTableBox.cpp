#include "settings/SettingsTableBox.h"

#include "settings/SettingsTableColors.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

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

namespace {

QColor blend(const QColor& a, const QColor& b, double weightOfB) {
    return QColor::fromRgbF(float(a.redF() * (1 - weightOfB) + b.redF() * weightOfB),
                            float(a.greenF() * (1 - weightOfB) + b.greenF() * weightOfB),
                            float(a.blueF() * (1 - weightOfB) + b.blueF() * weightOfB));
}

// The table's vertical scroll bar. Some styles (Fusion among them) draw the handle almost in the
// list's own colour on a darker groove, so the groove reads as the thumb and the bar looks upside
// down. This one paints the track in the list's colour and the handle in the palette's separator
// tone, darker towards the text while pressed, at the rectangles the style computes: clicking and
// dragging behave as the style's own bar does. Colours come from the palette at each paint.
class TableScrollBar final : public QScrollBar {
public:
    explicit TableScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QPalette& colours = palette();
        painter.fillRect(rect(), colours.color(QPalette::Base));
        painter.fillRect(QRect(0, 0, 1, height()), colours.color(QPalette::Mid));
        for (const auto& [control, arrow] : {std::pair{QStyle::SC_ScrollBarSubLine, QStyle::PE_IndicatorArrowUp},
                                             std::pair{QStyle::SC_ScrollBarAddLine, QStyle::PE_IndicatorArrowDown}}) {
            QStyleOption arrowOption = option;
            arrowOption.rect = style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
            arrowOption.state &= ~QStyle::State_Sunken;
            style()->drawPrimitive(arrow, &arrowOption, &painter, this);
        }
        if (maximum() <= minimum())
            return;
        const QRect handle = style()
                                 ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this)
                                 .adjusted(3, 1, -2, -1);
        const QColor tone = colours.color(QPalette::Mid);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isSliderDown() ? blend(tone, colours.color(QPalette::Text), 0.35) : tone);
        const qreal radius = std::min(handle.width(), handle.height()) / 2.0;
        painter.drawRoundedRect(QRectF(handle), radius, radius);
    }
};

} // namespace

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
    m_scroll->setVerticalScrollBar(new TableScrollBar(m_scroll));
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
