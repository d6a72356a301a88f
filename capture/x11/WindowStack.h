#pragma once

#include "capture/BrowserProcesses.h"
#include "capture/BrowserURLExtractor.h"
#include "engine/ScreenLayout.h"

#include <QRect>
#include <QRegion>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pastframe::x11 {

class ServedWindowMemory;
class XcbConnection;

// A window's title as the program shows and keys it: trimmed, nullopt when nothing is left.
std::optional<QString> shownTitle(const std::optional<QString>& title);

// A browser's application window as its inspection knows it: its process (_NET_WM_PID), id, class,
// shown title and client area in root coordinates. The window in front and the windows behind it
// are described alike, so that both ask the inspections about the same window.
BrowserWindow browserWindowOf(XcbConnection& connection, uint32_t client, const QString& bundleIdentifier,
                              const std::optional<QString>& title);

// One mapped top-level window of the root: the window manager's frame (or the client itself when
// it is not reparented), its outer rectangle in root coordinates, and the identity of the
// application window inside it.
struct StackedWindow {
    uint32_t topLevel = 0;
    uint32_t client = 0;
    QRect rect;
    // The window's WM_CLASS class; for a window without one, its owner's when only one can be.
    std::optional<QString> bundleIdentifier;
    // The instance name beside that class, which exclusions match as well.
    std::optional<QString> instanceName;
    // The applications the window belongs to whatever its own class says: those of the windows it
    // serves (the window it is transient for, the one that window is transient for, and so on,
    // whichever program draws each, and those that it or a window up that chain was seen serving
    // before they went), of its client leader and of its process (for a window that names none, of
    // the X client that made it and that client's process). For a window without a class of its own
    // (a popup, a tooltip), every application with a window when none of these tells. By class, and
    // by instance name.
    QSet<QString> possibleOwners;
    QSet<QString> possibleOwnerInstanceNames;
    // The process the window names (_NET_WM_PID), and the process of the X connection that made
    // it as the server knows it (X-Resource; absent for a remote connection). A popup may name
    // no process; the connection's is known for every local one.
    std::optional<uint32_t> processID;
    std::optional<uint32_t> connectionProcessID;
    // Set for a window with a class of its own inside another application's window (embedded
    // through XEmbed, `xterm -into`, a tray icon, as deep as toolkits nest their containers): the
    // top-level it shows in. It comes right above that top-level in the list, its rectangle
    // clipped to it, and is judged as a top-level is.
    uint32_t embeddedIn = 0;
    // Set for a part of `embeddedIn` below which the walk did not look (see listStackedWindows):
    // any window may show there, an excluded one too. Such an entry names no application, process
    // or title; its topLevel is one of the windows not looked into.
    bool unexplored = false;
    // The shown title of the application window (of the top-level when no client was found).
    std::optional<QString> title;
    // The browser that the process of the window's connection runs, whatever class the window
    // carries (a browser started under a class of its own).
    std::optional<BrowserProcess> browserProcess;
    // Set for browsers' windows only (by their class or by their process), and for a window
    // transient for one of them.
    std::optional<BrowserWindow> browser;
    // For a window that is not a browser's but serves one of its windows (transient for it, or for a
    // window that serves it: the desktop portal's file chooser and print dialog), that browser window
    // as its inspection knows it. What the window shows came from that window's page.
    std::optional<BrowserWindow> servedBrowserWindow;
    // Set for a window that is not a browser's once it, or a window up its chain, was seen serving a
    // browser window that its chain no longer leads to (that window gone, with its program's X
    // connection perhaps): nothing tells any more that what it shows came from a normal window.
    bool lostServedBrowserWindow = false;
    // Set for a window whose chain ends at a window that went before it, or a window up its chain,
    // was seen serving it, or at a window of the desktop portal's backend, which names none, and
    // kept (see ServedWindowMemory::servesUnknownWindow): nothing tells whose window it served, an
    // excluded application's or a private one.
    bool servesUnknownWindow = false;

    friend bool operator==(const StackedWindow&, const StackedWindow&) = default;
};

// The viewable children of the root, bottom first (the server's stacking order), each followed by
// the classed windows embedded in it, but for a browser's own windows inside its window (made on its
// X connection, carrying only its names), which are parts of it. The frame's rectangle includes the
// decorations and the border, so the title bar goes with its window. Every window's title is read
// (a title may mark a window private, whatever its class); browsers' windows are described for
// their inspections. Every window is attributed to its owners, among them the windows it served as
// far as `servedWindows` remembers them, and keeps what it was seen serving there. Each process with
// a window is asked once whether it runs a browser.
//
// The walk below the top-levels stops at bounds that a tree made to be endless would pass: a depth,
// a number of windows below one top-level and in all. Where it stops, and where the server could
// not say what lies below a window that still exists, the windows not looked into are followed by
// `unexplored` entries: their rectangles, or all of the top-level when even those are not known.
std::vector<StackedWindow> listStackedWindows(XcbConnection& connection, BrowserProcesses& processes,
                                              ServedWindowMemory& servedWindows);

// A window below a top-level that the walk did not look into, as the server answered about it.
struct UnwalkedWindow {
    enum class Seen {
        // Mapped with all its ancestors: `rect` (root coordinates, border included) is where.
        showing,
        // Unmapped, or below an unmapped window, or gone: nothing of it or below it shows.
        notShowing,
        // The server did not answer.
        unknown,
    };
    Seen seen = Seen::unknown;
    QRect rect = {};
};

// What of a top-level whose outer rectangle is `topLevel` shows windows the walk did not look into:
// each unwalked window that shows, clipped to the top-level (the server clips every window to its
// ancestors, and the top-level is the outermost of them; a window's children lie within it), and
// all of the top-level as soon as one of them is not known.
QRegion unwalkedAreaOf(const QRect& topLevel, const std::vector<UnwalkedWindow>& windows);

// The entries that stand for `area` of `host` in the list: embedded in it, unexplored, named
// `window` (one of the windows not looked into). An area of many scattered pieces is covered by
// one entry around all of them.
std::vector<StackedWindow> unexploredWindowsOf(const StackedWindow& host, const QRegion& area, uint32_t window);

// The process of the X connection that made the window, as the server knows it (X-Resource): what
// the window says of itself (_NET_WM_PID) may name a process of another machine. nullopt for a
// remote connection, or a server that does not say.
std::optional<uint32_t> connectionProcessOf(XcbConnection& connection, uint32_t window);

// Whether the window is a browser's, by its class or by its process.
bool isBrowserWindow(const StackedWindow& window);

// The parts of the windows matching `hide` that are visible: each window's rectangle minus every
// window stacked above it (of any application). Covering windows are never touched. An embedded
// window covers nothing of its host: a hidden host stays hidden around and under it.
QRegion visibleRegionOf(const std::vector<StackedWindow>& bottomFirst,
                        const std::function<bool(const StackedWindow&)>& hide);

// The windows as the recogniser gets them: frontmost first, in the coordinates of the image grabbed
// from `screen` (root coordinates), each with what of it shows. Windows matching `hide` are left out
// and their visible parts go to `masked`; windows with nothing visible are left out. An embedded
// window that is not hidden is read as part of its host.
ScreenLayout screenLayoutOf(const std::vector<StackedWindow>& bottomFirst, const QRect& screen,
                            const std::function<bool(const StackedWindow&)>& hide);

// Whether any part of a browser's window shows on `screen` (root coordinates), or may: an area the
// walk did not look into may hold one.
bool browserWindowShows(const std::vector<StackedWindow>& bottomFirst, const QRect& screen);

} // namespace pastframe::x11
