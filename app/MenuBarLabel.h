#pragma once

#include "app/StatusIcon.h"
#include "app/WindowPresenter.h"
#include "app/x11/TimelineHotKeyController.h"
#include "engine/KeyboardShortcutBinding.h"
#include "settings/TimelineShortcutState.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace pastframe {

class WindowRegistry;

class AppUpdater;
class MenuBarContent;
class ShellEngine;

// The tray icon and the start-up sequence: resume recording when onboarding is done and screen
// recording is permitted, open onboarding when it is not, register the hot key, and every 2 s
// refresh the permission and resume capture as the saved preferences ask, and grab the hot key
// again while another program holds it. Recording resumes too as soon as the user gives an answer
// it waited for.
class MenuBarLabel final : public QObject {
    Q_OBJECT

public:
    struct Windows {
        // Presents the onboarding window.
        std::function<void()> openOnboarding;
        // Runs just before the timeline opens (the request to present it afresh).
        std::function<void()> openTimeline;
        // Where the timeline window is; absent when the label runs alone in tests.
        WindowRegistry* registry = nullptr;
    };

    // `hotKeys` may be null (no X display): the timeline then has no shortcut.
    MenuBarLabel(ShellEngine& engine, AppUpdater& updater, TimelineHotKeyController* hotKeys, Windows windows,
                 QObject* parent = nullptr);
    ~MenuBarLabel() override;

    void setMenu(MenuBarContent* menu);
    void runStartupSequence();
    // A second start of the program asked for it: onboarding while it is not finished, else the
    // timeline (behind the lock when it is on).
    void bringForward();
    void pollScreenRecordingPermission();
    void handleOnboardingCompleted(bool completed);
    void handleTimelineHotKey();
    // Grabs `binding` as the timeline's shortcut, or says why it cannot be (another program holds
    // it, no key of this keyboard makes it). The previous shortcut then stays as it was.
    std::optional<QString> applyShortcut(const KeyboardShortcutBinding& binding);
    // Whether a shortcut opens the timeline now.
    bool hasActiveShortcut() const;
    // Why the stored shortcut does not open the timeline now, for Settings.
    const TimelineShortcutState& shortcutState() const { return m_shortcutState; }
    bool didPresentOnboarding() const { return m_didPresentOnboarding; }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    StatusIcon::PanelTone panelTone() const { return m_tone; }
    // Looks at the panel again and redraws the icon for it.
    void refreshPanelTone();
    // Quitting has begun: the icon shows nothing recording and the tooltip says the last recording
    // is being saved. `sayItTakesLong` shows that in a tray message as well.
    void showQuitting();
    void sayQuittingTakesLong();

    // For tests: the timeline toggle (defaults to the window presenter with the password prompt).
    std::function<void(bool lockOn)> toggleTimeline;
    // For tests: the password prompt the toggle asks (defaults to the account password dialog).
    WindowPresenter::Authenticator authenticate;

signals:
    // A one-time notice for the user (no tray host, no shortcut at start-up, no screen to record).
    void notice(const QString& title, const QString& body);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void evaluateStartupWindow();
    void presentOnboardingIfNeeded();
    void refreshPermissionAndResumeCapture();
    void updateIcon();
    void showMenuAtIcon();
    void registerHotKey();
    // Grabs the stored shortcut again while none is held: the program that held it may have let it go.
    void retryHotKey();
    void noteShortcutOutcome(TimelineHotKeyController::Outcome outcome);
    // One password prompt at a time: a press while one is open brings that one forward.
    void authenticateOnce(const QString& reason, std::function<void(bool)> done);

    ShellEngine& m_engine;
    AppUpdater& m_updater;
    TimelineHotKeyController* m_hotKeys;
    Windows m_windows;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QTimer m_permissionPoll;
    TimelineShortcutState m_shortcutState;
    MenuBarContent* m_menu = nullptr;
    StatusIcon::PanelTone m_tone = StatusIcon::PanelTone::dark;
    bool m_didPresentOnboarding = false;
    bool m_toldNoTrayHost = false;
    bool m_toldNoScreenRecording = false;
    bool m_toldNoShortcut = false;
    bool m_isPromptingForUnlock = false;
    bool m_quitting = false;
};

} // namespace pastframe
