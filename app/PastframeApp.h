#pragma once

#include <QApplication>
#include <QSocketNotifier>
#include <memory>

class QWidget;

namespace pastframe {

class AppUpdater;
class DBusUserNotifier;
class InstanceLock;
class MenuBarContent;
class MenuBarLabel;
class EngineFaces;
class QuitTiming;
class ShellEngine;
class TimelineHotKeyController;
class WindowRegistry;

// The application: a tray program that keeps running with no window open. Owns the engine with
// its windows' faces (EngineFaces), the
// updater, the tray icon with its menu, the hot key and the registry of its three windows
// (onboarding, settings, timeline). SIGTERM and SIGINT quit it as the Quit row does.
class PastframeApp final : public QApplication {
    Q_OBJECT

public:
    // `instance`, when given, is this user's instance lock, already held: later starts reach this
    // instance through it. `quitTiming` outlives the application and says at the end how long
    // quitting took.
    PastframeApp(int& argc, char** argv, std::unique_ptr<InstanceLock> instance, QuitTiming& quitTiming);
    ~PastframeApp() override;

    ShellEngine& engine();
    WindowRegistry& windows() { return *m_windows; }
    // Shuts the engine down once and leaves the event loop with 0.
    void quitCleanly();
    // Hides the windows, shows in the tray that the last recording is being saved, and shuts the
    // engine down; once.
    void shutDown();

private:
    void makeWindows();
    void makeStatusMenu();
    void openSettings();
    void requestTimelinePresentation();
    void handleTerminationSignals();
    void showNotice(const QString& title, const QString& body);

    std::unique_ptr<InstanceLock> m_instance;
    QuitTiming& m_quitTiming;
    // The engine, and the one interface to it each window has.
    std::unique_ptr<EngineFaces> m_faces;
    // The shell's own notices (no tray host, no shortcut, no screen to record).
    std::unique_ptr<DBusUserNotifier> m_notifier;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<TimelineHotKeyController> m_hotKeys;
    std::unique_ptr<MenuBarLabel> m_label;
    std::unique_ptr<MenuBarContent> m_menu;
    std::unique_ptr<WindowRegistry> m_windows;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    bool m_shutDown = false;
};

} // namespace pastframe
