#include "settings/SettingsView.h"

#include "engine/OstrelSettings.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"
#include "settings/AudioTab.h"
#include "settings/GeneralTab.h"
#include "settings/LoginItemSettings.h"
#include "settings/PopupEscapeFilter.h"
#include "settings/PrivacyTab.h"
#include "settings/SettingsEngine.h"
#include "settings/StorageTab.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QKeySequence>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace pastframe {

QString SettingsView::windowTitleText() {
    return AppInfo::displayName() + QStringLiteral(" Settings");
}

SettingsView::SettingsView(SettingsDependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)),
      m_loginItem(std::make_unique<LoginItemSettings>(m_dependencies.loginItem)),
      m_popupEscape(std::make_unique<PopupEscapeFilter>()), m_tabs(new QTabWidget(this)) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(windowTitleText());
    // Floats above other windows, as a tray program's settings do.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Escape and Ctrl+W (the desktop's Close keys) close it, as a settings window does. An open
    // list takes its Escape first, and so does the shortcut recorder while it records: there
    // Escape cancels the recording.
    for (QKeySequence::StandardKey keys : {QKeySequence::Cancel, QKeySequence::Close})
        new QShortcut(keys, this, this, &QWidget::close);
    SettingsEngine& engine = m_dependencies.engine;
    m_general = new GeneralTab(engine.settings(), *m_loginItem, m_dependencies.notifications,
                               m_dependencies.applyShortcut, m_dependencies.shortcutState);
    m_storage = new StorageTab(engine, m_dependencies.now);
    m_audio = new AudioTab(engine, m_dependencies.whisperManager, m_dependencies.inputDevices);
    m_privacy = new PrivacyTab(engine.settings(), m_dependencies.authenticate, m_dependencies.scanApplications);
    for (SettingsTab tab : kAllSettingsTabs) {
        m_tabs->addTab(page(tab), QIcon::fromTheme(SettingsTabs::iconName(tab)), SettingsTabs::title(tab));
        // A message appearing on a page makes it taller: the window follows.
        page(tab)->installEventFilter(this);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    m_selectedTab = storedTab();
    m_tabs->setCurrentIndex(int(m_selectedTab));
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index < 0 || index >= int(kAllSettingsTabs.size()))
            return;
        m_selectedTab = kAllSettingsTabs[size_t(index)];
        m_dependencies.engine.settings().setSelectedSettingsTab(SettingsTabs::rawValue(m_selectedTab));
        fitToSelectedTab();
    });
    fitToSelectedTab();
}

SettingsView::~SettingsView() = default;

SettingsTab SettingsView::storedTab() const {
    return SettingsTabs::fromStoredValue(m_dependencies.engine.settings().selectedSettingsTab());
}

QWidget* SettingsView::page(SettingsTab tab) const {
    switch (tab) {
    case SettingsTab::general:
        return m_general;
    case SettingsTab::storage:
        return m_storage;
    case SettingsTab::audio:
        return m_audio;
    case SettingsTab::privacy:
        return m_privacy;
    }
    return m_general;
}

void SettingsView::selectTab(SettingsTab tab) {
    m_tabs->setCurrentIndex(int(tab));
}

int SettingsView::contentHeight() const {
    const auto* selected = static_cast<const SettingsColumnPage*>(page(m_selectedTab));
    const int frame = m_tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_tabs);
    const int measured = selected->measuredContentHeight(kWidth - 2 * frame);
    const int content = measured > 0 ? measured : SettingsTabs::fallbackHeight(m_selectedTab);
    return content + m_tabs->tabBar()->sizeHint().height() + 2 * frame;
}

void SettingsView::fitToSelectedTab() {
    setFixedSize(kWidth, contentHeight());
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched == page(m_selectedTab))
        QMetaObject::invokeMethod(this, &SettingsView::fitToSelectedTab, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    qApp->installEventFilter(m_popupEscape.get());
    handleAppear();
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    qApp->removeEventFilter(m_popupEscape.get());
    emit disappeared();
}

void SettingsView::showRequestedTab() {
    const SettingsTab stored = storedTab();
    if (stored != m_selectedTab)
        selectTab(stored);
}

void SettingsView::handleAppear() {
    showRequestedTab();
    m_loginItem->refreshStatus();
    m_dependencies.engine.enforceRetentionPolicyInBackground(m_dependencies.now ? m_dependencies.now()
                                                                                : std::chrono::system_clock::now());
    m_audio->reloadInputDevices();
    fitToSelectedTab();
}

} // namespace pastframe
