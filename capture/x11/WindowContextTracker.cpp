#include "capture/x11/WindowContextTracker.h"

#include "capture/BrowserIdentity.h"
#include "capture/procfs/ProcBrowserProcesses.h"
#include "capture/x11/OpenBrowserWindows.h"
#include "capture/x11/ScreenLockers.h"
#include "capture/x11/ServedWindowMemory.h"
#include "capture/x11/ServedWindows.h"
#include "capture/x11/WindowStack.h"
#include "capture/x11/XcbConnection.h"
#include "engine/base/AppInfo.h"

#include <QSysInfo>
#include <algorithm>
#include <unistd.h>
#include <xcb/xcb.h>

namespace pastframe {

WindowContextTracker::WindowContextTracker(std::unique_ptr<BrowserURLExtractor> urlExtractor,
                                           DesktopEntryIndex applications, BrowserInspectionCache::Options inspection,
                                           std::unique_ptr<BrowserProcesses> processes)
    : m_inspections(std::make_shared<BrowserInspectionCache>(std::move(urlExtractor), inspection)),
      m_servedWindows(std::make_shared<x11::ServedWindowMemory>()), m_applications(std::move(applications)),
      m_processes(processes ? std::move(processes) : std::make_unique<procfs::ProcBrowserProcesses>()),
      m_ownProcess(uint32_t(::getpid())) {}

WindowContextTracker::~WindowContextTracker() = default;

BrowserInspectionGap WindowContextTracker::lastBrowserInspectionGap() const {
    std::lock_guard lock(m_mutex);
    return m_lastGap;
}

CaptureContext WindowContextTracker::currentContext() {
    std::lock_guard lock(m_mutex);
    m_lastGap = BrowserInspectionGap::none;
    return readContext();
}

std::optional<CaptureContext> WindowContextTracker::confirmedAfterScreenshot(const CaptureContext& context) {
    std::optional<BrowserWindow> window;
    {
        std::lock_guard lock(m_mutex);
        x11::XcbConnection* c = connection();
        const uint32_t active = c ? activeWindow(*c) : XCB_NONE;
        if (active == XCB_NONE ? context.windowID.has_value() : context.windowID != active)
            return std::nullopt;
        if (!m_browserWindow || m_browserWindow->windowID != active || context.isPrivateBrowsing)
            return context;
        // A new title is as good as a new page.
        if (m_browserWindow->title == context.windowTitle &&
            x11::shownTitle(c->windowTitle(active)) == context.windowTitle)
            window = m_browserWindow;
    }
    CaptureContext confirmed = context;
    if (!window)
        confirmed.browserURL.reset();
    else if (!context.browserURL)
        confirmed.browserURL = m_inspections->recheckedAddress(*window);
    else if (!m_inspections->stillShows(*window, *context.browserURL))
        confirmed.browserURL.reset();
    return confirmed;
}

uint32_t WindowContextTracker::activeWindow(x11::XcbConnection& connection) {
    const std::optional<uint32_t> active = connection.windowProperty(connection.root(), "_NET_ACTIVE_WINDOW");
    if (!active || *active == XCB_NONE)
        return XCB_NONE;
    // The window may be gone by now; then it has no properties and nothing is known about it.
    const x11::XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection.get(), xcb_get_window_attributes(connection.get(), *active), nullptr));
    return attributes ? *active : XCB_NONE;
}

x11::XcbConnection* WindowContextTracker::connection() {
    if (x11::x11UnavailableReason())
        return nullptr;
    if (m_connection && !m_connection->isHealthy())
        m_connection.reset();
    if (!m_connection)
        m_connection = x11::XcbConnection::open();
    return m_connection.get();
}

CaptureContext WindowContextTracker::readContext() {
    if (!connection())
        return CaptureContext::empty();
    x11::XcbConnection& c = *m_connection;

    // A locker that covers the screen is in front whichever window is active: i3lock never becomes
    // the active window. Asked here too, not only before the tick, since the screenshot follows.
    if (const std::optional<QString> locker = x11::ScreenLockers::lockerCoveringScreen(c)) {
        CaptureContext context;
        context.appBundleIdentifier = *locker;
        context.appName = *locker;
        return context;
    }
    const uint32_t active = activeWindow(c);
    if (active == XCB_NONE)
        return unknownWindowContext(c);

    // Whatever class the window carries, it is the program's own and is skipped as such.
    const auto ownContext = [&] {
        CaptureContext own;
        own.windowID = active;
        own.appBundleIdentifier = AppInfo::bundleIdentifier();
        own.appName = AppInfo::displayName();
        own.windowTitle = x11::shownTitle(c.windowTitle(active));
        return own;
    };
    if (isOwnWindow(c, active))
        return ownContext();
    CaptureContext context;
    context.windowID = active;
    const x11::XcbConnection::WmClass wmClass = c.wmClass(active);
    context.appBundleIdentifier = wmClass.className;
    context.appInstanceName = wmClass.instanceName;
    if (context.appBundleIdentifier) {
        context.appName = m_applications.applicationName(*context.appBundleIdentifier);
        if (!context.appName)
            context.appName = context.appBundleIdentifier;
    }
    context.windowTitle = x11::shownTitle(c.windowTitle(active));
    // Another program's dialog for an excluded application's window is excluded with it, also once
    // that window is gone, and so is a window opened for that dialog afterwards. The screenshot
    // forgets the dialogs that are gone (a round trip is enough once a tick); one remembered a moment
    // too long only leaves a window out.
    const std::optional<uint32_t> process = x11::connectionProcessOf(c, active);
    x11::ServedChain chain = x11::servedWindowsOf(c, {active})[active];
    chain.endsAtPortalWindow = x11::endsAtPortalWindow(
        active, chain,
        [&](uint32_t window) { return window == active ? process : x11::connectionProcessOf(c, window); },
        [this](uint32_t portalProcess) { return m_processes->runsDesktopPortal(portalProcess); });
    const std::vector<uint32_t>& served = chain.windows;
    x11::ServedWindowMemory::Names servedNow;
    for (uint32_t window : served) {
        const x11::XcbConnection::WmClass servedClass = c.wmClass(window);
        if (servedClass.className)
            servedNow.classes.insert(*servedClass.className);
        if (servedClass.instanceName)
            servedNow.instanceNames.insert(*servedClass.instanceName);
    }
    // A window that serves one of the program's own goes with it, and keeps it as it keeps an
    // excluded application's: the screenshot leaves out whatever serves the program's class.
    if (servesOwnWindow(c, chain))
        servedNow.classes.insert(AppInfo::bundleIdentifier());
    const x11::ServedWindowMemory::Names seen = m_servedWindows->rememberNames(active, served, servedNow);
    if (seen.classes.contains(AppInfo::bundleIdentifier()))
        return ownContext();
    context.servedApplications = seen.classes + seen.instanceNames;
    context.servesUnknownWindow = m_servedWindows->servesUnknownWindow(active, chain);
    // Fail closed: a window whose title says it is private is one, whatever its class.
    const bool privateByTitle = BrowserIdentity::windowLooksPrivate(context.appBundleIdentifier, context.windowTitle);
    const std::optional<BrowserProcess> browserProcess = process ? m_processes->browserProcess(*process) : std::nullopt;
    const std::optional<QString> browser =
        BrowserProcessRules::browserOfWindow(context.appBundleIdentifier, browserProcess);
    if (!browser) {
        // Another program's dialog (the desktop portal's file chooser) shows what the browser window
        // it serves gave it: the page's title as the file's name.
        std::optional<BrowserWindow> servedBrowser;
        auto nearest = served.begin();
        for (; nearest != served.end(); ++nearest)
            if ((servedBrowser = x11::browserWindowAt(c, *m_processes, *nearest)))
                break;
        // Once that window is gone nothing tells whose page it was.
        context.isPrivateBrowsing =
            m_servedWindows->lostBrowserWindow(active, {served.begin(), nearest}, servedBrowser) || privateByTitle;
        if (!context.isPrivateBrowsing && servedBrowser) {
            const bool servedByTitle =
                BrowserIdentity::windowLooksPrivate(servedBrowser->bundleIdentifier, servedBrowser->title);
            context.isPrivateBrowsing = judgeBrowserWindow(c, *servedBrowser, servedByTitle).isPrivate;
        }
        return context;
    }

    BrowserWindow window = x11::browserWindowOf(c, active, *browser, context.windowTitle);
    window.alwaysPrivate = BrowserProcessRules::isAlwaysPrivate(*browser, browserProcess);
    m_browserWindow = window;
    const BrowserVerdict verdict = judgeBrowserWindow(c, window, privateByTitle);
    if (verdict.inspection)
        context.browserURL = verdict.inspection->url;
    context.isPrivateBrowsing = verdict.isPrivate;
    return context;
}

WindowContextTracker::BrowserVerdict WindowContextTracker::judgeBrowserWindow(x11::XcbConnection& connection,
                                                                              const BrowserWindow& window,
                                                                              bool privateByTitle) {
    const bool privateWhateverItShows = privateByTitle || window.alwaysPrivate;
    BrowserVerdict verdict;
    verdict.inspection = m_inspections->inspection(window);
    if (verdict.inspection)
        m_lastGap = privateWhateverItShows ? BrowserInspectionGap::none : verdict.inspection->gap;
    const std::optional<bool> ownState = privateWhateverItShows ? std::optional<bool>(true)
                                         : verdict.inspection   ? verdict.inspection->isPrivate
                                                                : std::nullopt;
    // Unknown counts as private: a private window must never be recorded for want of knowing.
    verdict.isPrivate = ownState.value_or(true);
    // A dialog of the browser says nothing of itself: the window it serves, or any private window of
    // its browser, decides.
    const std::map<uint32_t, bool> byTies = x11::privateByTies(connection, *m_processes, m_inspections.get(),
                                                               {window.windowID}, {{window.windowID, ownState}});
    if (const auto judged = byTies.find(window.windowID); judged != byTies.end())
        verdict.isPrivate = judged->second;
    return verdict;
}

bool WindowContextTracker::isOwnWindow(x11::XcbConnection& connection, uint32_t window) const {
    const std::optional<uint32_t> pid = connection.cardinal(window, "_NET_WM_PID");
    return pid && namesOwnProcess(connection, window, *pid);
}

bool WindowContextTracker::namesOwnProcess(x11::XcbConnection& connection, uint32_t window, uint32_t pid) const {
    if (pid != m_ownProcess)
        return false;
    // A process id means something only on the machine that names it.
    const auto machine = connection.property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 64);
    return machine && machine->format == 8 &&
           QByteArray(reinterpret_cast<const char*>(machine->bytes.data()), qsizetype(machine->bytes.size())) ==
               QSysInfo::machineHostName().toLocal8Bit();
}

bool WindowContextTracker::servesOwnWindow(x11::XcbConnection& connection, const x11::ServedChain& chain) const {
    // A window gone names nothing: its id's X client may be this program now, which made no window
    // under it.
    const auto end = chain.windows.end() - (chain.endsAtGoneWindow ? 1 : 0);
    return std::any_of(chain.windows.begin(), end, [&](uint32_t window) {
        if (const std::optional<uint32_t> pid = connection.cardinal(window, "_NET_WM_PID"))
            return namesOwnProcess(connection, window, *pid);
        // The toolkit's own windows (a menu's, the clipboard's) may name no process: the X
        // connection that made them tells.
        return x11::connectionProcessOf(connection, window) == m_ownProcess;
    });
}

CaptureContext WindowContextTracker::unknownWindowContext(x11::XcbConnection& connection) const {
    const xcb_screen_t* screen = connection.screen();
    if (!x11::browserWindowShows(x11::listStackedWindows(connection, *m_processes, *m_servedWindows),
                                 QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels)))
        return CaptureContext::empty();
    // The window in front may be a private one that has just been activated.
    CaptureContext context;
    context.isPrivateBrowsing = true;
    return context;
}

} // namespace pastframe
