#include "timeline/TimelineEmptyState.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <optional>

namespace pastframe {

namespace {

QLabel* label(const QString& text, double pointSize, QFont::Weight weight, QColor colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

} // namespace

TimelineEmptyState::TimelineEmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timelineEmptyState"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->addStretch();
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("view-list-icons"), QIcon::fromTheme(QStringLiteral("folder")))
                        .pixmap(44, 44, QIcon::Disabled));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(label(tr("Timeline is empty"), 17, QFont::DemiBold, QColor(255, 255, 255, 235), this));
    layout->addWidget(label(tr("Captured screenshots will appear here as a scrollable local history."), 10,
                            QFont::Normal, QColor(255, 255, 255, 150), this));
    layout->addStretch();
}

TimelineSearchEmptyResults::TimelineSearchEmptyResults(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(14, 0, 14, 14);
    layout->addStretch();
    m_spinner = new TimelineSpinner(this);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_title = label(QString(), 11, QFont::Medium, QColor(255, 255, 255, 150), this);
    layout->addWidget(m_title);
    m_detail = label(QString(), 9, QFont::Normal, QColor(255, 255, 255, 120), this);
    layout->addWidget(m_detail);
    layout->addStretch();
    setMinimumHeight(220);
    setState(false, std::nullopt);
}

void TimelineSearchEmptyResults::setState(bool isSearching, const std::optional<QString>& error) {
    m_spinner->setVisible(isSearching);
    if (isSearching) {
        m_title->setText(tr("Searching"));
    } else if (error) {
        // A store that could not answer must not read as a search without matches.
        m_title->setText(tr("Search failed"));
    } else {
        m_title->setText(tr("No results found"));
    }
    m_detail->setText(!isSearching && error ? *error : QString());
    m_detail->setVisible(!isSearching && error);
}

QString TimelineSearchEmptyResults::message() const {
    return m_title->text();
}

TimelineSpinner::TimelineSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(20, 20);
}

void TimelineSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 8; ++i) {
        QColor colour(255, 255, 255, 40 + ((i + m_step) % 8) * 26);
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -5), QPointF(0, -8));
        painter.rotate(45);
    }
}

void TimelineSpinner::showEvent(QShowEvent*) {
    if (!m_timer)
        m_timer = startTimer(100);
}

void TimelineSpinner::hideEvent(QHideEvent*) {
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void TimelineSpinner::timerEvent(QTimerEvent*) {
    m_step = (m_step + 1) % 8;
    update();
}

} // namespace pastframe
