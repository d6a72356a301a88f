#include "app/MenuBarLabel.h"

#include "app/AppUpdater.h"
#include "app/MenuBarContent.h"
#include "app/ShellEngine.h"
#include "app/StatusIcon.h"
#include "app/WindowPresenter.h"
#include "app/auth/DeviceOwnerAuthentication.h"
#include "app/x11/TimelineHotKeyController.h"
#include "app/x11/TrayPanelColors.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

namespace pastframe {

namespace {
constexpr int kPermissionPollMs = 2000;
// The tray host embeds the icon a moment after it is shown; only then can the panel be seen.
constexpr int kPanelLookDelayMs = 1000;
} // namespace

MenuBarLabel::MenuBarLabel(ShellEngine& engine, AppUpdater& updater, TimelineHotKeyController* hotKeys, Windows windows,
                           QObject* parent)
    : QObject(parent), m_engine(engine), m_updater(updater), m_hotKeys(hotKeys), m_windows(std::move(windows)),
      m_tray(std::make_unique<QSystemTrayIcon>()) {
    authenticate = &authenticateUser;
    toggleTimeline = [this](bool lockOn) {
        if (m_windows.registry)
            WindowPresenter::toggleTimeline(
                *m_windows.registry, lockOn, m_windows.openTimeline,
                [this](const QString& reason, std::function<void(bool)> done) { authenticateOnce(reason, done); });
    };
    connect(&m_engine, &ShellEngine::captureStatusChanged, this, &MenuBarLabel::updateIcon);
    connect(&m_engine, &ShellEngine::onboardingCompletedChanged, this, &MenuBarLabel::handleOnboardingCompleted);
    connect(&m_engine, &ShellEngine::keyHeldOnlyInMemoryChanged, this, &MenuBarLabel::updateIcon);
    // Settings grabs a new shortcut through applyShortcut() before it stores it, so this finds it
    // held already; a change made elsewhere is grabbed here.
    connect(&m_engine, &ShellEngine::timelineToggleShortcutChanged, this, [this] {
        if (m_hotKeys) {
            const KeyboardShortcutBinding binding = m_engine.timelineToggleShortcut();
            noteShortcutOutcome(m_hotKeys->updateShortcut(binding.keyCode, binding.x11ModifierMask()));
        }
        updateIcon();
    });
    connect(&m_engine, &ShellEngine::recordScreenLostChanged, this, &MenuBarLabel::updateIcon);
    connect(&m_engine, &ShellEngine::whyNothingIsStoredChanged, this, &MenuBarLabel::updateIcon);
    // An answer recording waited for starts it at once, not at the next poll.
    connect(&m_engine, &ShellEngine::awaitedAnswersChanged, this, [this] {
        updateIcon();
        pollScreenRecordingPermission();
    });
    // Tray programs without a main window open their menu on a left click as well.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showMenuAtIcon();
    });
    // The application hears of a new palette (a light or dark panel) as an event of its own.
    qGuiApp->installEventFilter(this);
    m_permissionPoll.setInterval(kPermissionPollMs);
    connect(&m_permissionPoll, &QTimer::timeout, this, &MenuBarLabel::pollScreenRecordingPermission);
    connect(&m_permissionPoll, &QTimer::timeout, this, &MenuBarLabel::retryHotKey);
    updateIcon();
}

MenuBarLabel::~MenuBarLabel() = default;

bool MenuBarLabel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        refreshPanelTone();
    return QObject::eventFilter(watched, event);
}

void MenuBarLabel::setMenu(MenuBarContent* menu) {
    m_menu = menu;
    m_tray->setContextMenu(menu ? menu->menu() : nullptr);
}

void MenuBarLabel::showMenuAtIcon() {
    if (!m_menu)
        return;
    QMenu* menu = m_menu->menu();
    if (menu->isVisible()) {
        menu->hide();
        return;
    }
    const QRect icon = m_tray->geometry();
    menu->popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
}

void MenuBarLabel::refreshPanelTone() {
    const std::optional<QColor> announced = TrayPanelColors::announcedForeground();
    const std::optional<QColor> behind =
        announced || !m_tray->isVisible() ? std::nullopt : TrayPanelColors::colourBehind(m_tray->geometry());
    const StatusIcon::PanelTone tone = StatusIcon::choosePanelTone(announced, behind);
    if (tone == m_tone)
        return;
    m_tone = tone;
    qCDebug(AppLogger::appLifecycle, "Tray panel looks %s; icon redrawn for it",
            tone == StatusIcon::PanelTone::dark ? "dark" : "light");
    updateIcon();
}

void MenuBarLabel::updateIcon() {
    if (m_quitting)
        return; // capture stopping on the way out must not bring the recording look back
    const std::optional<QString> nothingStored = m_engine.whyNothingIsStored();
    const bool stored = !nothingStored;
    const StatusIcon::Recording recording{.screen = m_engine.isScreenRunning() && stored,
                                          .audio = m_engine.isAudioRunning() && stored};
    m_tray->setIcon(StatusIcon::icon(recording, m_tone));
    // The menu has no row for the timeline: the tooltip is where the way in can be read.
    m_tray->setToolTip(StatusIcon::toolTip(
        recording,
        losesRecording(m_engine.historyKeyAtQuit()) ? StatusIcon::HistoryKey::onlyInMemory
                                                    : StatusIcon::HistoryKey::inKeyring,
        {.nothingStored = nothingStored,
         .answers = m_engine.awaitedAnswers(),
         .recordScreenLost = m_engine.isRecordScreenLost()},
        hasActiveShortcut() ? std::optional(m_engine.timelineToggleShortcut().displayString()) : std::nullopt));
}

void MenuBarLabel::showQuitting() {
    m_quitting = true;
    m_tray->setIcon(StatusIcon::icon({}, m_tone));
    m_tray->setToolTip(tr("%1 is quitting: saving the last recording").arg(AppInfo::displayName()));
}

void MenuBarLabel::sayQuittingTakesLong() {
    if (m_tray->isVisible())
        m_tray->showMessage(AppInfo::displayName(),
                            tr("Saving the last recording before quitting; this takes a few seconds."),
                            QSystemTrayIcon::Information, 5000);
}

bool MenuBarLabel::hasActiveShortcut() const {
    return m_hotKeys && m_hotKeys->isRegistered();
}

std::optional<QString> MenuBarLabel::applyShortcut(const KeyboardShortcutBinding& binding) {
    if (!m_hotKeys)
        return std::nullopt; // no X display: there is no shortcut to grab, only the setting
    const TimelineHotKeyController::Outcome outcome =
        m_hotKeys->updateShortcut(binding.keyCode, binding.x11ModifierMask());
    // A refused new combination leaves the stored one as it was, working or not.
    if (outcome == TimelineHotKeyController::Outcome::registered)
        noteShortcutOutcome(outcome);
    updateIcon();
    switch (outcome) {
    case TimelineHotKeyController::Outcome::registered:
        return std::nullopt;
    case TimelineHotKeyController::Outcome::refused:
        return tr("Another program already uses %1. Choose another shortcut.").arg(binding.displayString());
    case TimelineHotKeyController::Outcome::unavailable:
        return tr("%1 cannot be set: no key of this keyboard makes it. Choose another shortcut.")
            .arg(binding.displayString());
    }
    return std::nullopt;
}

void MenuBarLabel::registerHotKey() {
    if (!m_hotKeys)
        return;
    const KeyboardShortcutBinding binding = m_engine.timelineToggleShortcut();
    const bool wasActive = m_hotKeys->isRegistered();
    const TimelineHotKeyController::Outcome outcome =
        m_hotKeys->registerHotKey(binding.keyCode, binding.x11ModifierMask(), [this] { handleTimelineHotKey(); });
    noteShortcutOutcome(outcome);
    updateIcon();
    if (outcome == TimelineHotKeyController::Outcome::registered || wasActive || m_toldNoShortcut)
        return;
    m_toldNoShortcut = true;
    const QString shown = binding.displayString();
    emit notice(AppInfo::displayName(),
                outcome == TimelineHotKeyController::Outcome::refused
                    ? tr("No shortcut opens the timeline: %1 could not be set up because another program already "
                         "uses it. It works as soon as that program lets it go; or choose another shortcut in "
                         "Settings, on the General tab.")
                          .arg(shown)
                    : tr("No shortcut opens the timeline: %1 could not be set up because no key of this keyboard "
                         "makes it. Choose another shortcut in Settings, on the General tab.")
                          .arg(shown));
}

void MenuBarLabel::retryHotKey() {
    if (!m_hotKeys || m_hotKeys->isRegistered() || m_quitting)
        return;
    const KeyboardShortcutBinding binding = m_engine.timelineToggleShortcut();
    const TimelineHotKeyController::Outcome outcome =
        m_hotKeys->updateShortcut(binding.keyCode, binding.x11ModifierMask(), TimelineHotKeyController::Attempt::retry);
    noteShortcutOutcome(outcome);
    if (outcome == TimelineHotKeyController::Outcome::registered)
        updateIcon();
}

void MenuBarLabel::noteShortcutOutcome(TimelineHotKeyController::Outcome outcome) {
    const QString shown = m_engine.timelineToggleShortcut().displayString();
    if (m_hotKeys && m_hotKeys->isRegistered())
        m_shortcutState.setProblem(std::nullopt);
    else if (outcome == TimelineHotKeyController::Outcome::refused)
        m_shortcutState.setProblem(tr("This shortcut does not work now: another program holds %1. It works again as "
                                      "soon as that program lets it go; or choose another shortcut.")
                                       .arg(shown));
    else if (outcome == TimelineHotKeyController::Outcome::unavailable)
        m_shortcutState.setProblem(
            tr("This shortcut does not work: no key of this keyboard makes %1. Choose another shortcut.").arg(shown));
}

void MenuBarLabel::authenticateOnce(const QString& reason, std::function<void(bool)> done) {
    if (m_isPromptingForUnlock) {
        qCDebug(AppLogger::privacy, "A password prompt is already open; bringing it forward");
        bringPasswordPromptForward();
        return;
    }
    if (!authenticate) {
        done(false);
        return;
    }
    m_isPromptingForUnlock = true;
    authenticate(reason, [self = QPointer<MenuBarLabel>(this), done = std::move(done)](bool granted) {
        if (self)
            self->m_isPromptingForUnlock = false;
        done(granted);
    });
}

void MenuBarLabel::runStartupSequence() {
    WindowPresenter::setAccessoryActivationPolicy(QStringLiteral("start-up"));
    // Before the tray: a desktop without one is told which shortcut opens the timeline.
    registerHotKey();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_tray->isVisible()) {
            m_tray->show();
            QTimer::singleShot(kPanelLookDelayMs, this, &MenuBarLabel::refreshPanelTone);
        }
    } else if (!m_toldNoTrayHost) {
        m_toldNoTrayHost = true;
        qCWarning(AppLogger::appLifecycle, "No system tray host is running; the tray icon cannot be shown");
        if (hasActiveShortcut())
            emit notice(AppInfo::displayName(),
                        tr("%1 is running, but this desktop shows no tray icons, so its menu is not visible. %2 still "
                           "opens the timeline.")
                            .arg(AppInfo::displayName(), m_engine.timelineToggleShortcut().displayString()));
        else
            emit notice(AppInfo::displayName(),
                        tr("%1 is running, but this desktop shows no tray icons, so its menu is not visible. Start "
                           "it again to open its windows.")
                            .arg(AppInfo::displayName()));
    }
    m_engine.resumeCaptureIfReady();
    if (m_engine.onboardingCompleted())
        m_updater.start();
    else
        qCInfo(AppLogger::appLifecycle, "Deferring updater start until onboarding completes");
    evaluateStartupWindow();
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
    if (m_engine.onboardingCompleted()) {
        // Nothing in the onboarding can give a program the screen on Linux (no X11 display, a
        // Wayland session): the user is told what is needed, and onboarding stays finished.
        if (!m_toldNoScreenRecording) {
            m_toldNoScreenRecording = true;
            const QString reason = m_engine.screenRecordingUnavailableReason();
            qCWarning(AppLogger::appLifecycle, "Screen recording is not possible: %s", qUtf8Printable(reason));
            emit notice(AppInfo::displayName(),
                        tr("Screen recording is not possible: %1. Log in to an X11 (Xorg) session to record; "
                           "the rest of %2 works meanwhile.")
                            .arg(reason, AppInfo::displayName()));
        }
        return;
    }
    qCInfo(AppLogger::appLifecycle, "Startup window: presenting onboarding");
    presentOnboardingIfNeeded();
}

void MenuBarLabel::bringForward() {
    if (!m_engine.onboardingCompleted()) {
        m_windows.openOnboarding();
        return;
    }
    if (m_windows.registry && m_windows.registry->isVisible(WindowKind::timeline)) {
        WindowPresenter::activateAndFocus(*m_windows.registry, WindowKind::timeline);
        return;
    }
    handleTimelineHotKey();
}

void MenuBarLabel::presentOnboardingIfNeeded() {
    if (m_didPresentOnboarding || (m_engine.onboardingCompleted() && m_engine.screenRecordingPermitted()))
        return;
    m_didPresentOnboarding = true;
    m_windows.openOnboarding();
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
        qCCritical(AppLogger::appLifecycle, "Onboarding: screen recording did not start (runState: %s)",
                   qUtf8Printable(m_engine.runStateText()));
    evaluateStartupWindow();
}

void MenuBarLabel::handleTimelineHotKey() {
    // A prompt is open only while the timeline is closed: this press can only ask again.
    if (m_isPromptingForUnlock) {
        qCDebug(AppLogger::privacy, "A password prompt is already open; bringing it forward");
        bringPasswordPromptForward();
        return;
    }
    const bool lockOn = m_engine.requireUnlockForTimeline();
    if (toggleTimeline)
        toggleTimeline(lockOn);
}

} // namespace pastframe
