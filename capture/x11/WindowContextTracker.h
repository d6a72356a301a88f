#pragma once

#include "capture/BrowserInspectionCache.h"
#include "capture/BrowserProcesses.h"
#include "capture/BrowserURLExtractor.h"
#include "capture/x11/DesktopEntryIndex.h"
#include "engine/WindowContextTracking.h"

#include <memory>
#include <mutex>

namespace pastframe {

namespace x11 {
class ServedWindowMemory;
struct ServedChain;
class XcbConnection;
} // namespace x11

// The frontmost application and window over EWMH: _NET_ACTIVE_WINDOW, its title (_NET_WM_NAME,
// else WM_NAME), WM_CLASS's class as the application identifier (its instance name beside it, for
// the exclusions) and _NET_WM_PID. The application
// name comes from its .desktop file when one matches, else it is the class.
//
// A window is a browser's by its class, or by the program its process runs (a browser started under
// a class of its own, `chromium --class=MyChrome`); see BrowserIdentity. A browser window is private
// when its title says so, when every window of its browser is (a Firefox profile in permanent
// private browsing, see BrowserProcessRules), or when its inspection finds it private, and also
// whenever its private state is not known (no accessibility, a browser that does not expose its
// windows, an inspection still running): the privacy filter then leaves it out rather than record
// a private window. Inspections run off the caller's thread (see BrowserInspectionCache). A browser's
// window that carries no marker of its own (Page Info, a download or file dialog) is as private as
// the window it is transient for, and while a private window of its browser is open it is private
// unless it is transient for a normal one (see BrowserWindowOwnership). Another program's window
// that serves a browser window (the desktop portal's file chooser and print dialog, transient for
// the window that asked for them, or for a window that serves it, however many lie between) is as
// private as that window; one that serves an excluded application's window names that application
// (servedApplications) for the privacy filter. A window keeps what it was seen serving for as long
// as it exists (see ServedWindowMemory), whatever becomes of the windows it served or of their
// programs: it still names an excluded application whose window is gone, and is private once a
// browser window it served is gone. A window made for it afterwards (its "replace the file?" box)
// serves all of that too. One whose chain ends at a window that went before it was seen serving it
// says so (servesUnknownWindow), and keeps that once another window takes the gone window's id; so
// does one whose chain ends at a window of the desktop portal's backend, which serves no window
// (a dialog that the portal could not attach to the window that asked for it).
//
// A window of this very process (its _NET_WM_PID on this machine's WM_CLIENT_MACHINE) is the
// program's own, reported with the program's bundle identifier whatever its class says, so that
// the engine never records it. So is a window that serves one, or was seen serving one (a gone
// window's id handed to this program's X connection): up the chain a window of the toolkit's may
// name no process, and then the process of the X connection that made it tells.
//
// A screen locker whose windows cover the screen is the application in front whichever window is
// active (i3lock never becomes active), so that the engine pauses as for the lock screen.
//
// When no window is active, or the active one cannot be read (for a moment during every switch of
// windows), nothing is known of the window in front; while a browser's window shows on the screen
// that context counts as private too, as an unknown private state does.
class WindowContextTracker final : public WindowContextTracking {
public:
    // Without `processes`, the processes of this machine (/proc) are asked.
    explicit WindowContextTracker(
        std::unique_ptr<BrowserURLExtractor> urlExtractor = std::make_unique<UnknownBrowserURLExtractor>(),
        DesktopEntryIndex applications = DesktopEntryIndex::fromEnvironment(),
        BrowserInspectionCache::Options inspection = {}, std::unique_ptr<BrowserProcesses> processes = nullptr);
    ~WindowContextTracker() override;

    CaptureContext currentContext() override;
    BrowserInspectionGap lastBrowserInspectionGap() const override;
    // Nothing when the active window is not the one the context was read from. Keeps a browser
    // address only while the window still shows it under the same title; a browser window whose
    // address was not known before the screenshot (the browser did not answer in time) is asked
    // once more.
    std::optional<CaptureContext> confirmedAfterScreenshot(const CaptureContext& context) override;

    // The same per-window answers, for the screenshot that must paint over private windows behind
    // the one in front. Safe to use from any thread; lives as long as its last user.
    std::shared_ptr<KnownPrivateWindows> knownPrivateWindows() const { return m_inspections; }
    // What the windows that serve others were seen serving, for the screenshot to judge them by as
    // the window in front is judged. Safe to use from any thread; lives as long as its last user.
    std::shared_ptr<x11::ServedWindowMemory> servedWindows() const { return m_servedWindows; }

private:
    CaptureContext readContext();
    // The X connection, opened again when it broke; none without X.
    x11::XcbConnection* connection();
    // The active window, XCB_NONE when there is none or it has gone.
    static uint32_t activeWindow(x11::XcbConnection& connection);
    CaptureContext unknownWindowContext(x11::XcbConnection& connection) const;
    // Whether a browser window is private, with the inspection that told; `privateByTitle` when its
    // title or its browser says so.
    struct BrowserVerdict {
        bool isPrivate = true;
        std::optional<BrowserInspection> inspection;
    };
    BrowserVerdict judgeBrowserWindow(x11::XcbConnection& connection, const BrowserWindow& window, bool privateByTitle);
    bool isOwnWindow(x11::XcbConnection& connection, uint32_t window) const;
    // Whether `pid`, the process that `window` names, is this one on this machine.
    bool namesOwnProcess(x11::XcbConnection& connection, uint32_t window, uint32_t pid) const;
    // Whether a window of the chain that still exists is the program's own: by the process it
    // names on this machine, or, when it names none, by the process of the X connection that made it.
    bool servesOwnWindow(x11::XcbConnection& connection, const x11::ServedChain& chain) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<BrowserInspectionCache> m_inspections;
    std::shared_ptr<x11::ServedWindowMemory> m_servedWindows;
    DesktopEntryIndex m_applications;
    std::unique_ptr<BrowserProcesses> m_processes;
    std::unique_ptr<x11::XcbConnection> m_connection;
    BrowserInspectionGap m_lastGap = BrowserInspectionGap::none;
    // The browser window last read. Contexts are read for audio too, between a tick's reading and
    // its screenshot: it is only used for a context read from the same window under the same title.
    std::optional<BrowserWindow> m_browserWindow;
    uint32_t m_ownProcess;
};

} // namespace pastframe
