#include "app/onboarding/OnboardingWindow.h"

#include "engine/AppInfo.h"
#include "settings/LoadingButton.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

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

// Style icons come in small sizes only; scaled up so the header symbol keeps its size.
QPixmap symbolPixmap(const QIcon& icon, int size, qreal ratio) {
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    if (pixmap.width() < int(size * ratio)) {
        pixmap = pixmap.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    return pixmap;
}

} // namespace

OnboardingWindow::OnboardingWindow(OnboardingFlow::Dependencies dependencies, TranscriptionModelManager* manager,
                                   QWidget* parent)
    : QWidget(parent), m_flow(std::move(dependencies)) {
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
    buttons->addStretch(1);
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
        m_pollTimer.stop();
        close();
        emit onboardingFinished();
    });
    if (manager)
        connect(manager, &TranscriptionModelManager::activeDownloadChanged, this, &OnboardingWindow::render);
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this,
            [this] { m_flow.refreshPermissionStatuses(OnboardingFlow::RefreshCause::poll); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && !m_flow.isFinished())
            m_flow.refreshPermissionStatuses(OnboardingFlow::RefreshCause::activation);
    });
}

QString OnboardingWindow::instructionsText() const {
    return m_instructions->isHidden() ? QString() : m_instructions->text();
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shownOnce || m_flow.isFinished())
        return;
    m_shownOnce = true;
    m_flow.refreshPermissionStatuses(OnboardingFlow::RefreshCause::poll);
    m_pollTimer.start();
}

void OnboardingWindow::render() {
    const OnboardingStep step = m_flow.step();
    m_headerSymbol->setPixmap(
        symbolPixmap(symbolIcon(OnboardingContent::headerSymbol(step), this), kHeaderSymbolSize, devicePixelRatioF()));
    m_title->setText(onboardingStepTitle(step));
    m_subtitle->setText(OnboardingContent::stepSubtitle(step));
    const auto rows = OnboardingContent::stepRows(step);
    for (size_t i = 0; i < rows.size(); ++i) {
        m_rows[i].symbol->setPixmap(
            symbolPixmap(symbolIcon(rows[i].symbolName, this), kRowSymbolSize, devicePixelRatioF()));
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
}

QIcon OnboardingWindow::symbolIcon(const QString& symbolName, const QWidget* widget) {
    // Each row's symbol key, as the nearest icon of the freedesktop naming scheme; the style's own
    // icons stand in where the desktop has no icon theme.
    struct Mapping {
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    static const QHash<QString, Mapping> kIcons = {
        {QStringLiteral("clock.arrow.circlepath"), {"document-open-recent", QStyle::SP_BrowserReload}},
        {QStringLiteral("lock.shield"), {"security-high", QStyle::SP_VistaShield}},
        {QStringLiteral("rectangle.on.rectangle"), {"video-display", QStyle::SP_ComputerIcon}},
        {QStringLiteral("hand.point.up.left"), {"preferences-desktop-accessibility", QStyle::SP_DesktopIcon}},
        {QStringLiteral("mic"), {"audio-input-microphone", QStyle::SP_MediaVolume}},
        {QStringLiteral("bell"), {"preferences-desktop-notification", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("waveform"), {"audio-x-generic", QStyle::SP_MediaVolume}},
        {QStringLiteral("camera.viewfinder"), {"camera-photo", QStyle::SP_DesktopIcon}},
        {QStringLiteral("checklist"), {"view-list-details", QStyle::SP_FileDialogListView}},
        {QStringLiteral("lock.laptopcomputer"), {"computer", QStyle::SP_ComputerIcon}},
        {QStringLiteral("waveform.path.ecg"), {"utilities-system-monitor", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("hand.raised"), {"process-stop", QStyle::SP_BrowserStop}},
        {QStringLiteral("text.viewfinder"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("macwindow"), {"window-new", QStyle::SP_TitleBarNormalButton}},
        {QStringLiteral("eye.slash"), {"view-private", QStyle::SP_DialogNoButton}},
        {QStringLiteral("checkmark.shield"), {"security-medium", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("magnifyingglass"), {"system-search", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("exclamationmark.bubble"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("bell.badge"), {"preferences-desktop-notification", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("cpu"), {"cpu", QStyle::SP_DriveHDIcon}},
        {QStringLiteral("arrow.down.circle"), {"folder-download", QStyle::SP_ArrowDown}},
    };
    const auto mapping = kIcons.value(symbolName, {"", QStyle::SP_MessageBoxInformation});
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(mapping.theme));
    if (!themed.isNull())
        return themed;
    const QIcon styled = widget->style()->standardIcon(mapping.fallback, nullptr, widget);
    return styled.isNull() ? widget->style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, widget) : styled;
}

} // namespace pastframe
