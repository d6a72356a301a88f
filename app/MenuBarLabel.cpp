#include "app/MenuBarLabel.h"

#include "app/AppUpdater.h"
#include "app/MenuBarContent.h"
#include "app/ShellEngine.h"
#include "app/StatusIcon.h"
#include "app/WindowPresenter.h"
#include "app/auth/DeviceOwnerAuthentication.h"
#include "app/x11/TimelineHotKeyController.h"
#include "engine/AppInfo.h"
#include "engine/AppLogger.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace pastframe {

namespace {
constexpr int kPermissionPollMs = 2000;
}

MenuBarLabel::MenuBarLabel(ShellEngine& engine, AppUpdater& updater, TimelineHotKeyController* hotKeys, Windows windows,
                           QObject* parent)
    : QObject(parent), m_engine(engine), m_updater(updater), m_hotKeys(hotKeys), m_windows(std::move(windows)),
      m_tray(std::make_unique<QSystemTrayIcon>()) {
    toggleTimeline = [this](bool lockOn) {
        WindowPresenter::toggleTimeline(lockOn, m_windows.openTimeline, &authenticateUser);
    };
    connect(&m_engine, &ShellEngine::captureStatusChanged, this, &MenuBarLabel::updateIcon);
    connect(&m_engine, &ShellEngine::onboardingCompletedChanged, this, &MenuBarLabel::handleOnboardingCompleted);
    connect(&m_engine, &ShellEngine::timelineToggleShortcutChanged, this, [this] {
        if (m_hotKeys) {
            const KeyboardShortcutBinding binding = m_engine.timelineToggleShortcut();
            m_hotKeys->updateShortcut(binding.keyCode, binding.x11ModifierMask());
        }
    });
    if (m_hotKeys) {
        connect(m_hotKeys, &TimelineHotKeyController::registrationRefused, this,
                [this](const QString& message) { emit notice(AppInfo::displayName(), message); });
    }
    m_permissionPoll.setInterval(kPermissionPollMs);
    connect(&m_permissionPoll, &QTimer::timeout, this, &MenuBarLabel::pollScreenRecordingPermission);
    updateIcon();
}

MenuBarLabel::~MenuBarLabel() = default;

void MenuBarLabel::setMenu(MenuBarContent* menu) {
    m_tray->setContextMenu(menu ? menu->menu() : nullptr);
}

void MenuBarLabel::updateIcon() {
    const bool screen = m_engine.isScreenRunning();
    const bool audio = m_engine.isAudioRunning();
    QIcon icon;
    for (qreal scale : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(StatusIcon::draw(screen, audio, scale)));
    m_tray->setIcon(icon);
    m_tray->setToolTip(StatusIcon::accessibilityLabel(screen, audio));
}

void MenuBarLabel::runStartupSequence() {
    WindowPresenter::setAccessoryActivationPolicy(QStringLiteral("start-up"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray->show();
    } else if (!m_toldNoTrayHost) {
        m_toldNoTrayHost = true;
        qCWarning(AppLogger::appLifecycle, "No system tray host is running; the tray icon cannot be shown");
        const KeyboardShortcutBinding binding = m_engine.timelineToggleShortcut();
        emit notice(AppInfo::displayName(),
                    tr("%1 is running, but this desktop shows no tray icons, so its menu is not visible. %2 still "
                       "opens the timeline.")
                        .arg(AppInfo::displayName(), binding.displayString()));
    }
    m_engine.resumeCaptureIfReady();
    if (m_engine.onboardingCompleted())
        m_updater.start();
    else
        qCInfo(AppLogger::appLifecycle, "Deferring updater start until onboarding completes");
    evaluateStartupWindow();
    if (m_hotKeys) {
        const KeyboardShortcutBinding binding = m_engine.timelineToggleShortcut();
        m_hotKeys->registerHotKey(binding.keyCode, binding.x11ModifierMask(), [this] { handleTimelineHotKey(); });
    }
    m_permissionPoll.start();
    QTimer::singleShot(0, this, [this] {
        m_engine.refreshScreenRecordingPermission();
        m_engine.resumeCaptureIfReady();
        evaluateStartupWindow();
    });
}

void MenuBarLabel::evaluateStartupWindow() {
    if (m_engine.onboardingCompleted() && m_engine.screenRecordingPermitted())
        return;
    qCInfo(AppLogger::appLifecycle, "Startup window: presenting onboarding");
    presentOnboardingIfNeeded();
}

void MenuBarLabel::presentOnboardingIfNeeded() {
    if (m_didPresentOnboarding || (m_engine.onboardingCompleted() && m_engine.screenRecordingPermitted()))
        return;
    m_didPresentOnboarding = true;
    WindowPresenter::present(WindowPresenter::Target::onboarding, m_windows.openOnboarding);
}

void MenuBarLabel::pollScreenRecordingPermission() {
    if (!m_engine.onboardingCompleted() || !m_engine.screenRecordingPermitted())
        return;
    refreshPermissionAndResumeCapture();
}

void MenuBarLabel::refreshPermissionAndResumeCapture() {
    m_engine.refreshScreenRecordingPermission();
    m_engine.resumeCaptureIfReady();
}

void MenuBarLabel::handleOnboardingCompleted(bool completed) {
    if (!completed)
        return;
    qCInfo(AppLogger::appLifecycle, "Onboarding completed; re-evaluating startup window");
    m_updater.start();
    qCInfo(AppLogger::appLifecycle, "Onboarding completed; starting screen recording");
    if (m_engine.startScreenCapture())
        qCInfo(AppLogger::appLifecycle, "Onboarding: screen recording started");
    else
        qCCritical(AppLogger::appLifecycle, "Onboarding: screen recording did not start");
    evaluateStartupWindow();
}

void MenuBarLabel::handleTimelineHotKey() {
    const bool lockOn = m_engine.requireUnlockForTimeline();
    if (toggleTimeline)
        toggleTimeline(lockOn);
}

} // namespace pastframe
