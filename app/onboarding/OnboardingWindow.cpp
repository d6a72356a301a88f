#include "app/onboarding/OnboardingWindow.h"

#include "app/onboarding/OnboardingSymbol.h"
#include "engine/base/AppInfo.h"
#include "settings/LoadingButton.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pastframe {

namespace {

constexpr int kPageWidth = 560;
constexpr int kPageHeight = 460;
constexpr int kHeaderSymbolSize = 51;
constexpr int kRowSymbolWidth = 32;
constexpr int kRowSymbolSize = 22;

QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Never squeezed below the height its wrapped text needs.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

double relativeLuminance(const QColor& colour) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The palette's accent, lightened on a dark window or darkened on a light one until it reads
// against it (a contrast of 4.5:1): some themes' accents are nearly as dark as their windows.
QColor accentColour(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const double background = relativeLuminance(window);
    const bool darkWindow = background < 0.2;
    QColor accent = palette.color(QPalette::Highlight);
    for (int step = 0; step < 8; ++step) {
        const double ink = relativeLuminance(accent);
        const double ratio = (std::max(ink, background) + 0.05) / (std::min(ink, background) + 0.05);
        if (ratio >= 4.5)
            break;
        accent = darkWindow ? accent.lighter(125) : accent.darker(125);
    }
    return accent;
}

} // namespace

OnboardingWindow::OnboardingWindow(OnboardingFlow::Dependencies dependencies, TranscriptionModelManager* manager,
                                   Scheduler* scheduler, QWidget* parent)
    : QWidget(parent), m_flow(std::move(dependencies)),
      m_ownScheduler(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      m_scheduler(scheduler ? scheduler : m_ownScheduler.get()) {
    setWindowTitle(QStringLiteral("Set Up ") + AppInfo::displayName());
    setFixedSize(kPageWidth, kPageHeight);

    auto* page = new QVBoxLayout(this);
    page->setSpacing(20);
    page->addLayout(buildHeader());
    page->addLayout(buildRows());
    m_instructions = wrappingLabel(this);
    m_instructions->setObjectName(QStringLiteral("onboardingInstructions"));
    m_instructions->setFrameShape(QFrame::StyledPanel);
    m_instructions->setMargin(8);
    m_instructions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(m_instructions);
    page->addStretch(1);
    page->addLayout(buildButtons());

    connectFlow(manager);
    render();
}

QLayout* OnboardingWindow::buildHeader() {
    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    m_headerSymbol = new QLabel(this);
    m_headerSymbol->setAlignment(Qt::AlignCenter);
    header->addWidget(m_headerSymbol);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_subtitle = wrappingLabel(this);
    m_subtitle->setAlignment(Qt::AlignCenter);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    return header;
}

QLayout* OnboardingWindow::buildRows() {
    auto* rows = new QVBoxLayout;
    rows->setSpacing(20);
    for (RowWidgets& row : m_rows) {
        auto* line = new QHBoxLayout;
        row.symbol = new QLabel(this);
        row.symbol->setFixedWidth(kRowSymbolWidth);
        row.symbol->setAlignment(Qt::AlignCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        row.title = new QLabel(this);
        QFont headline = row.title->font();
        headline.setBold(true);
        row.title->setFont(headline);
        row.subtitle = wrappingLabel(this);
        texts->addWidget(row.title);
        texts->addWidget(row.subtitle);
        line->addWidget(row.symbol, 0, Qt::AlignVCenter);
        line->addLayout(texts, 1);
        rows->addLayout(line);
    }
    return rows;
}

QLayout* OnboardingWindow::buildButtons() {
    auto* buttons = new QHBoxLayout;
    // Beside the buttons that finish, where it is read before either is pressed; the page above
    // is full on the model step once a failed download has its say.
    m_finishNote = wrappingLabel(this);
    m_finishNote->setObjectName(QStringLiteral("onboardingFinishNote"));
    QFont small = m_finishNote->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_finishNote->setFont(small);
    m_finishNote->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    buttons->addWidget(m_finishNote, 1);
    buttons->addStretch(0);
    m_secondary = new QPushButton(this);
    m_secondary->setObjectName(QStringLiteral("onboardingSecondaryButton"));
    m_secondary->setAutoDefault(false);
    buttons->addWidget(m_secondary);
    m_button = new LoadingButton(QString(), this);
    m_button->setDefault(true);
    buttons->addWidget(m_button);
    return buttons;
}

void OnboardingWindow::connectFlow(TranscriptionModelManager* manager) {
    connect(m_button, &QPushButton::clicked, &m_flow, &OnboardingFlow::performPrimaryAction);
    connect(m_secondary, &QPushButton::clicked, &m_flow, &OnboardingFlow::performSecondaryAction);
    connect(&m_flow, &OnboardingFlow::changed, this, &OnboardingWindow::render);
    connect(&m_flow, &OnboardingFlow::finished, this, [this] {
        close();
        emit onboardingFinished();
    });
    if (manager)
        connect(manager, &TranscriptionModelManager::activeDownloadChanged, this, &OnboardingWindow::render);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible() && !isMinimized() && !m_flow.isFinished())
            m_flow.refreshPermissionStatuses(OnboardingFlow::RefreshCause::activation);
    });
}

OnboardingWindow::~OnboardingWindow() = default;

void OnboardingWindow::schedulePoll() {
    m_poll = m_scheduler->schedule(std::chrono::milliseconds(kPollIntervalMs), [this] {
        m_poll.reset();
        if (!isVisible() || m_flow.isFinished())
            return;
        m_flow.refreshPermissionStatuses(OnboardingFlow::RefreshCause::poll);
        schedulePoll();
    });
}

QString OnboardingWindow::instructionsText() const {
    return m_instructions->isHidden() ? QString() : m_instructions->text();
}

QString OnboardingWindow::finishNoteText() const {
    return m_finishNote->isHidden() ? QString() : m_finishNote->text();
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_startsOver) {
        m_startsOver = false;
        m_flow.restart();
    }
    if (m_poll || m_flow.isFinished())
        return;
    m_flow.refreshPermissionStatuses(OnboardingFlow::RefreshCause::poll);
    schedulePoll();
}

// Hidden (closed or minimised), the window asks nothing of D-Bus, the X server or PulseAudio.
void OnboardingWindow::hideEvent(QHideEvent* event) {
    m_poll.reset();
    QWidget::hideEvent(event);
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    m_startsOver = true;
    m_poll.reset();
    QWidget::closeEvent(event);
}

void OnboardingWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        render(); // the symbols take the palette's accent
}

// Return presses the page's main button, as in a dialog.
void OnboardingWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (m_button->isEnabled() && m_button->isVisible())
            m_button->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingWindow::render() {
    const OnboardingStep step = m_flow.step();
    m_headerSymbol->setPixmap(symbol(OnboardingContent::headerSymbol(step), kHeaderSymbolSize));
    m_title->setText(onboardingStepTitle(step));
    m_subtitle->setText(OnboardingContent::stepSubtitle(step));
    const auto rows = OnboardingContent::stepRows(step);
    for (size_t i = 0; i < rows.size(); ++i) {
        m_rows[i].symbol->setPixmap(symbol(rows[i].symbolName, kRowSymbolSize));
        m_rows[i].title->setText(rows[i].title);
        m_rows[i].subtitle->setText(rows[i].subtitle);
    }
    const QString failure = m_flow.downloadFailureText();
    m_instructions->setText(failure.isEmpty() ? OnboardingContent::instructions(step) : failure);
    m_instructions->setVisible(m_flow.showsInstructions() || !failure.isEmpty());
    m_secondary->setText(m_flow.secondaryButtonTitle());
    m_secondary->setVisible(m_flow.secondaryAction() != OnboardingFlow::SecondaryAction::none);
    m_button->setText(m_flow.primaryButtonTitle());
    m_button->setLoading(m_flow.isPrimaryButtonDisabled());
    m_finishNote->setText(OnboardingContent::openAtLoginNote());
    m_finishNote->setVisible(m_flow.turnsOnOpenAtLoginWhenFinished());
}

QPixmap OnboardingWindow::symbol(const QString& name, int size) const {
    return QPixmap::fromImage(OnboardingSymbol::draw(name, size, accentColour(palette()), devicePixelRatioF()));
}

} // namespace pastframe
