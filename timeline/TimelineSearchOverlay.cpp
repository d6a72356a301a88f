#include "timeline/TimelineSearchOverlay.h"

#include "timeline/TimelineEmptyState.h"
#include "timeline/TimelineSearchAppFilterChip.h"
#include "timeline/TimelineSearchResultsCollection.h"
#include "timeline/TimelineSearchTextField.h"
#include "timeline/model/TimelineCaches.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QVariantAnimation>
#include <cmath>
#include <functional>

namespace pastframe {

namespace {

constexpr int kBarHeight = 32 + 2 * 14;
constexpr int kShadowMargin = 40; // room for the bar's shadow when the overlay is only the bar

// The panel's backdrop: the dark of the bar's material, without its translucency.
const QColor kBackdrop(24, 24, 28);

// The usual ease-out timing curve, a cubic Bézier through (0.58, 1).
QEasingCurve timelineEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// The rounded bar: a dark material with a faint white outline.
class SearchBar final : public QWidget {
public:
    explicit SearchBar(QWidget* parent) : QWidget(parent) {}
    bool emphasised = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(QColor(44, 44, 48, 242));
        painter.setPen(QPen(QColor(255, 255, 255, int((emphasised ? 0.24 : 0.18) * 255)), 1));
        painter.drawRoundedRect(r, 22, 22);
    }
};

// The theme's icon, else one drawn here: a test desktop or a bare window manager has no theme.
QIcon themedIcon(const QString& name, const std::function<void(QPainter&)>& draw) {
    const QIcon themed = QIcon::fromTheme(name);
    if (!themed.isNull())
        return themed;
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 150), 5, Qt::SolidLine, Qt::RoundCap));
    draw(painter);
    return QIcon(pixmap);
}

} // namespace

TimelineSearchOverlay::TimelineSearchOverlay(TimelineCaches& caches, QWidget* parent)
    : QWidget(parent), m_caches(caches) {
    setObjectName(QStringLiteral("timelineSearchOverlay"));

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("timelineResultsPanel"));
    auto* panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, kTopBand, 0, 0);
    panelLayout->setSpacing(14);
    m_message = new QLabel(m_panel);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color: rgba(255, 214, 10, 230);"));
    panelLayout->addWidget(m_message);
    m_chipsArea = new QScrollArea(m_panel);
    m_chipsArea->setObjectName(QStringLiteral("timelineChips"));
    m_chipsArea->setFrameShape(QFrame::NoFrame);
    m_chipsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipsArea->setWidgetResizable(true);
    m_chipsArea->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_chipsRow = new QWidget;
    m_chipsLayout = new QHBoxLayout(m_chipsRow);
    m_chipsLayout->setContentsMargins(34, 2, 34, 2);
    m_chipsLayout->setSpacing(8);
    m_chipsArea->setWidget(m_chipsRow);
    panelLayout->addWidget(m_chipsArea);
    m_grid = new TimelineSearchResultsCollection(caches, m_panel);
    panelLayout->addWidget(m_grid, 1);
    m_empty = new TimelineSearchEmptyResults(m_panel);
    panelLayout->addWidget(m_empty, 1);

    m_bar = new SearchBar(this);
    m_bar->setObjectName(QStringLiteral("timelineSearchBar"));
    auto* shadow = new QGraphicsDropShadowEffect(m_bar);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 18);
    shadow->setColor(QColor(0, 0, 0, int(0.36 * 255)));
    m_bar->setGraphicsEffect(shadow);
    auto* barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(18, 14, 18, 14);
    barLayout->setSpacing(12);
    auto* glass = new QLabel(m_bar);
    glass->setPixmap(themedIcon(QStringLiteral("edit-find"), [](QPainter& p) {
                         p.drawEllipse(QRectF(6, 6, 26, 26));
                         p.drawLine(QPointF(29, 29), QPointF(42, 42));
                     }).pixmap(23, 23));
    barLayout->addWidget(glass);
    m_field = new TimelineSearchTextField(m_bar);
    barLayout->addWidget(m_field, 1);
    m_spinner = new TimelineSpinner(m_bar);
    barLayout->addWidget(m_spinner);
    m_clear = new QToolButton(m_bar);
    m_clear->setObjectName(QStringLiteral("timelineClearSearch"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(themedIcon(QStringLiteral("edit-clear"), [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 150));
        p.drawEllipse(QRectF(2, 2, 44, 44));
        p.setPen(QPen(QColor(40, 40, 44), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 16), QPointF(32, 32));
        p.drawLine(QPointF(32, 16), QPointF(16, 32));
    }));
    m_clear->setIconSize(QSize(18, 18));
    m_clear->setFocusPolicy(Qt::NoFocus);
    barLayout->addWidget(m_clear);

    connect(m_field, &QLineEdit::textEdited, this, &TimelineSearchOverlay::queryEdited);
    connect(m_field, &QLineEdit::returnPressed, this, &TimelineSearchOverlay::submitted);
    // Only the query: what an empty query means is the view's business.
    connect(m_clear, &QToolButton::clicked, this, [this] { emit queryEdited(QString()); });
    connect(m_grid, &TimelineSearchResultsCollection::resultSelected, this, &TimelineSearchOverlay::resultSelected);

    m_panelFade = new QGraphicsOpacityEffect(m_panel);
    m_panelFade->setEnabled(false);
    m_panel->setGraphicsEffect(m_panelFade);
    m_transition = new QVariantAnimation(this);
    m_transition->setEasingCurve(timelineEaseOut());
    connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        layoutChildren();
        update();
    });
    connect(m_transition, &QAbstractAnimation::finished, this, [this] {
        layoutChildren();
        emit coverageChanged();
    });
    apply(m_state);
}

bool TimelineSearchOverlay::isShowingResults() const {
    return !m_state.query.trimmed().isEmpty() && m_state.showsResults;
}

bool TimelineSearchOverlay::coversWindow() const {
    return m_showsResultsLook || m_progress > 0;
}

bool TimelineSearchOverlay::isMoving() const {
    return m_transition->state() == QAbstractAnimation::Running;
}

QRect TimelineSearchOverlay::geometryIn(const QRect& container) const {
    if (coversWindow())
        return container;
    const int width = std::min(kBarWidth, container.width()) + 2 * kShadowMargin;
    const int height = kBarHeight + 2 * kShadowMargin;
    return QRect(container.center().x() - width / 2 + 1, container.center().y() - height / 2 + 1, width, height);
}

void TimelineSearchOverlay::apply(const TimelineSearchOverlayState& state) {
    const bool refocus = state.refocusToken != m_state.refocusToken;
    m_state = state;
    m_field->syncText(state.query);
    m_spinner->setVisible(state.isSearching);
    m_clear->setVisible(!state.isSearching && !state.query.isEmpty());
    static_cast<SearchBar*>(m_bar)->emphasised = isShowingResults();

    const bool showing = isShowingResults();
    if (showing != m_showsResultsLook)
        moveTo(showing);
    if (showing) {
        if (!m_chipsBuilt || state.appFilters != m_chipFilters)
            rebuildChips();
        markChosenChip();
        m_chipsArea->setVisible(state.appFilters.size() >= 2);
        const bool hasResults = !state.results.isEmpty();
        m_grid->setVisible(hasResults);
        m_empty->setVisible(!hasResults);
        m_grid->showResults(state.results, state.query.trimmed(), state.keyboardFocusedResultID);
        m_empty->setState(state.isSearching, state.searchError);
    }
    // A failure beside results, or a choice that could not be carried out, gets one line.
    QString message;
    if (state.notice)
        message = *state.notice;
    else if (state.searchError && !state.results.isEmpty())
        message = tr("Some results could not be searched: %1").arg(*state.searchError);
    m_message->setText(message);
    m_message->setVisible(showing && !message.isEmpty());
    if (!showing && state.notice)
        m_field->setToolTip(*state.notice);
    layoutChildren();
    m_bar->update();
    if (refocus)
        m_field->focusTextField();
}

void TimelineSearchOverlay::rebuildChips() {
    m_chipsBuilt = true;
    m_chipFilters = m_state.appFilters;
    // The chips go later, not now: the click that led here may still be running in one of them.
    while (QLayoutItem* item = m_chipsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_chips.clear();
    if (m_chipFilters.size() < 2)
        return;
    const auto addChip = [this](const TimelineSearchAppFilterChip::Options& options, const std::optional<QString>& id) {
        auto* chip = new TimelineSearchAppFilterChip(options, m_caches.visuals, m_chipsRow);
        connect(chip, &QAbstractButton::clicked, this, [this, id] { emit appSelected(id); });
        m_chipsLayout->addWidget(chip);
        // Shown now, not when the layout gets round to it, so the row is measured with it.
        chip->show();
        m_chips.append({id, chip});
    };
    addChip({tr("All Results"), std::nullopt, true, false}, std::nullopt);
    for (const TimelineSearchAppFilter& filter : m_chipFilters)
        addChip({filter.appName, filter.bundleIdentifier, false, false}, filter.id);
    m_chipsLayout->addStretch();
    int chipHeight = 0;
    for (const ChipEntry& entry : m_chips)
        chipHeight = std::max(chipHeight, entry.chip->sizeHint().height());
    const QMargins margins = m_chipsLayout->contentsMargins();
    m_chipsArea->setFixedHeight(chipHeight + margins.top() + margins.bottom());
}

void TimelineSearchOverlay::markChosenChip() {
    for (const ChipEntry& entry : std::as_const(m_chips))
        entry.chip->setChosen(entry.id == m_state.selectedAppID);
}

QList<QString> TimelineSearchOverlay::chipTitles() const {
    QList<QString> titles;
    for (const ChipEntry& entry : m_chips)
        titles << entry.chip->text();
    return titles;
}

void TimelineSearchOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void TimelineSearchOverlay::moveTo(bool results) {
    m_showsResultsLook = results;
    const double target = results ? 1.0 : 0.0;
    m_transition->stop();
    // A window not on screen has nothing to animate; it opens in the look its state asks for.
    if (!isVisible() || !window()->isVisible()) {
        m_progress = target;
        emit coverageChanged();
        return;
    }
    // A move reversed half-way takes the rest of the way at the same pace.
    m_transition->setDuration(std::max(1, int(std::round(kTransitionMs * std::abs(target - m_progress)))));
    m_transition->setStartValue(m_progress);
    m_transition->setEndValue(target);
    m_transition->start();
    emit coverageChanged();
}

void TimelineSearchOverlay::layoutChildren() {
    const QRect area = rect();
    const int barWidth = std::min(kBarWidth, std::max(0, area.width() - 2 * kShadowMargin));
    const double idleY = area.center().y() - kBarHeight / 2 + 1;
    const double topY = (kTopBand - kBarHeight) / 2;
    const int barY = int(std::round(idleY + (topY - idleY) * m_progress));
    m_bar->setGeometry(area.center().x() - barWidth / 2 + 1, barY, barWidth, kBarHeight);
    m_panel->setGeometry(area);
    m_panel->setVisible(coversWindow());
    // The fade draws the panel through a picture of it; only while the panel moves.
    m_panelFade->setOpacity(m_progress);
    m_panelFade->setEnabled(m_progress < 1);
    m_bar->raise();
}

void TimelineSearchOverlay::paintEvent(QPaintEvent*) {
    if (m_progress <= 0)
        return;
    // Opaque: without a blur behind it, any see-through backdrop lets the frame's text show
    // between and inside the tiles.
    QPainter painter(this);
    QColor backdrop = kBackdrop;
    backdrop.setAlphaF(m_progress);
    painter.fillRect(rect(), backdrop);
}

} // namespace pastframe
