#include "app/PastframeApp.h"

#include "app/AppUpdater.h"
#include "app/EngineFaces.h"
#include "app/FormerShellSettings.h"
#include "app/MenuBarContent.h"
#include "app/MenuBarLabel.h"
#include "app/ShellEngine.h"
#include "app/StatusIcon.h"
#include "app/WindowPresenter.h"
#include "app/WindowRegistry.h"
#include "app/launch/InstanceLock.h"
#include "app/launch/QuitTiming.h"
#include "app/onboarding/OnboardingWindow.h"
#include "app/x11/OwnWindowClass.h"
#include "app/x11/TimelineHotKeyController.h"
#include "capture/dbus/DBusUserNotifier.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"
#include "engine/diagnostics/RemoteDiagnostics.h"
#include "settings/SettingsView.h"
#include "timeline/TimelineView.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pastframe {

namespace {

constexpr int kQuitFeedbackAfterMs = 1000;

// The write end of the signal pipe: a signal handler may only write a byte, so it cannot reach
// an object; this one descriptor is set once before the handlers are installed.
int gSignalWriteFd = -1;

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(gSignalWriteFd, &byte, 1);
}

} // namespace

PastframeApp::PastframeApp(int& argc, char** argv, std::unique_ptr<InstanceLock> instance, QuitTiming& quitTiming)
    : QApplication(argc, argv), m_instance(std::move(instance)), m_quitTiming(quitTiming) {
    // First of all: a logout that comes while the rest starts (the history may take a while to
    // open) must end the program through the same clean quit.
    handleTerminationSignals();
    RemoteDiagnostics::start();
    // Listening before the engine is built: a later start that connects meanwhile is answered once
    // the event loop runs.
    if (m_instance && !m_instance->listen())
        qCWarning(AppLogger::appLifecycle, "Later starts cannot reach this one: %s",
                  qUtf8Printable(m_instance->errorText()));
    setApplicationName(AppInfo::displayName());
    setOrganizationDomain(QStringLiteral("tovermil.com"));
    setDesktopFileName(AppInfo::bundleIdentifier());
    setWindowIcon(StatusIcon::applicationIcon());
    // Before any window exists: the recorder tells the program's own windows by this class.
    new OwnWindowClass(*this, QStringLiteral("pastframe"), AppInfo::bundleIdentifier());
    setQuitOnLastWindowClosed(false);

    m_notifier = std::make_unique<DBusUserNotifier>();
    m_updater = std::make_unique<AppUpdater>();
    m_faces = std::make_unique<EngineFaces>();
    // The shell's choices live in the engine's one settings file, owner-only like the rest.
    m_updater->skippedVersion = [this] { return engine().skippedUpdateVersion(); };
    m_updater->skipVersion = [this](const QString& version) { engine().setSkippedUpdateVersion(version); };
    FormerShellSettings::moveInto(engine());
    if (platformName() == QStringLiteral("xcb"))
        m_hotKeys = std::make_unique<TimelineHotKeyController>();

    makeWindows();
    makeStatusMenu();
    connect(this, &QCoreApplication::aboutToQuit, this, [this] {
        if (!m_shutDown) {
            m_shutDown = true;
            m_quitTiming.requested();
            engine().shutdown();
            m_quitTiming.engineStopped();
        }
    });

    QTimer::singleShot(0, this, [this] { m_label->runStartupSequence(); });
}

ShellEngine& PastframeApp::engine() {
    return m_faces->shell();
}

void PastframeApp::makeWindows() {
    m_windows = std::make_unique<WindowRegistry>();
    m_windows->setFactory(WindowKind::onboarding, [this] { return m_faces->makeOnboardingWindow(); });
    m_windows->setFactory(WindowKind::timeline, [this] { return m_faces->makeTimelineWindow(); });
    m_windows->setFactory(WindowKind::settings, [this] {
        // A shortcut that cannot be grabbed is refused in the recorder, before it is stored.
        return m_faces->makeSettingsWindow(
            [this](const KeyboardShortcutBinding& binding) { return m_label->applyShortcut(binding); },
            m_hotKeys ? &m_label->shortcutState() : nullptr);
    });
    // The engine pauses capture while the timeline is on screen; it is told, never left to guess.
    connect(m_windows.get(), &WindowRegistry::visibilityChanged, this, [this](WindowKind kind, bool visible) {
        if (kind == WindowKind::timeline)
            engine().setTimelineWindowVisible(visible);
    });
}

void PastframeApp::makeStatusMenu() {
    m_label = std::make_unique<MenuBarLabel>(
        engine(), *m_updater, m_hotKeys.get(),
        MenuBarLabel::Windows{[this] { WindowPresenter::present(*m_windows, WindowKind::onboarding); },
                              [this] { requestTimelinePresentation(); }, m_windows.get()});
    m_menu = std::make_unique<MenuBarContent>(
        engine(), m_updater.get(),
        MenuBarContent::Actions{[this] { WindowPresenter::present(*m_windows, WindowKind::onboarding); },
                                [this] { openSettings(); }, [this] { quitCleanly(); }, [this] { shutDown(); }});
    m_label->setMenu(m_menu.get());
    connect(m_label.get(), &MenuBarLabel::notice, this, &PastframeApp::showNotice);
    if (m_instance)
        connect(m_instance.get(), &InstanceLock::comeForwardRequested, m_label.get(), &MenuBarLabel::bringForward);
}

// Made here when it does not exist yet, so the request is waiting for its first showing.
void PastframeApp::requestTimelinePresentation() {
    if (auto* timeline = qobject_cast<TimelineView*>(m_windows->window(WindowKind::timeline)))
        timeline->requestPresentation();
}

void PastframeApp::openSettings() {
    // The menu may have asked for a tab; a window already open must show it too.
    if (auto* settings = qobject_cast<SettingsView*>(m_windows->find(WindowKind::settings)))
        settings->showRequestedTab();
    WindowPresenter::present(*m_windows, WindowKind::settings);
}

// A termination signal quits as the menu's Quit does: recording stops and the store closes.
void PastframeApp::handleTerminationSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        gSignalWriteFd = fds[1];
        m_signalNotifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        connect(m_signalNotifier.get(), &QSocketNotifier::activated, this, [this, readFd = fds[0]] {
            char buffer[16];
            while (::read(readFd, buffer, sizeof buffer) > 0) {
            }
            qCInfo(AppLogger::appLifecycle, "Termination signal received; shutting down");
            quitCleanly();
        });
        struct sigaction action {};
        action.sa_handler = &onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
}

PastframeApp::~PastframeApp() {
    m_windows.reset();
    m_label.reset();
    m_menu.reset();
}

void PastframeApp::quitCleanly() {
    shutDown();
    exit(0);
}

void PastframeApp::shutDown() {
    if (!m_shutDown) {
        qCInfo(AppLogger::appLifecycle, "Stopped recording and quitting");
        m_shutDown = true;
        m_quitTiming.requested();
        // Gone from the screen at once; the tray says what is still being done. A hidden timeline
        // must not let capture resume on the way out.
        disconnect(m_windows.get(), nullptr, this, nullptr);
        for (QWidget* window : topLevelWidgets())
            window->hide();
        m_label->showQuitting();
        processEvents(QEventLoop::ExcludeUserInputEvents);
        // Waiting for a frame or a chunk still being read runs the event loop: past a second, the
        // user is told why the icon is still there.
        QTimer slow;
        slow.setSingleShot(true);
        connect(&slow, &QTimer::timeout, m_label.get(), &MenuBarLabel::sayQuittingTakesLong);
        slow.start(kQuitFeedbackAfterMs);
        engine().shutdown();
        slow.stop();
        m_quitTiming.engineStopped();
    }
}

void PastframeApp::showNotice(const QString& title, const QString& body) {
    m_notifier->postWithoutWaiting(UserNotice{QStringLiteral("shell.notice"), title, body});
}

} // namespace pastframe
