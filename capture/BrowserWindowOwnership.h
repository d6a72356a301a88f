#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pastframe {

// What a browser's window says of whose window it is.
struct BrowserWindowTies {
    uint32_t window = 0;
    // The browser instance it belongs to: the process of the X connection that made it, else the
    // process it names. nullopt when neither is known: it may then be any instance of `browser`.
    std::optional<uint32_t> processID;
    // Named as BrowserIdentity names browsers.
    QString browser;
    // One of the browser's own windows (a tabbed window, a window of pages opened as a popup), whose
    // title and accessible texts say whether it is private. Any other window (Page Info, a download
    // or print dialog, a file chooser, the Library, About) carries no marker of the window it
    // serves: what it shows may come from a private window that says so while it says nothing.
    bool speaksForItself = false;
    // WM_TRANSIENT_FOR: the window it serves, as the browser says; 0 for none.
    uint32_t transientFor = 0;

    friend bool operator==(const BrowserWindowTies&, const BrowserWindowTies&) = default;
};

// Which windows of a browser are private, where a window's own markers are not enough: a window
// that does not speak for itself is as private as the window it is transient for, and one that is
// transient for none (Firefox's Page Info, Library and About) counts as private while any window of
// its browser instance is private or not known not to be. Only the window it is transient for
// proves whose window it is: a browser puts all its windows, private or not, in one window group
// under one client leader, and the address Page Info names may be open in a private window too.
//
// A window's own private state is asked of `ownState`, at most once per window, and only where the
// decision needs it: asking may start an inspection of the window.
class BrowserWindowOwnership {
public:
    // By its title, its browser and its inspection: true, false, or nullopt when not known.
    using OwnPrivateState = std::function<std::optional<bool>(const BrowserWindowTies&)>;

    // Whether a window says by its kind that it speaks for itself: WM_WINDOW_ROLE "browser" (the
    // tabbed windows of Firefox and Chromium, and Firefox's popups of pages) or "pop-up" (Chromium's
    // popups, app and DevTools windows), with a normal window type (`normalType`: _NET_WM_WINDOW_TYPE
    // absent or _NET_WM_WINDOW_TYPE_NORMAL first). A browser that sets no role says nothing.
    static bool speaksForItself(const std::optional<QByteArray>& role, bool normalType);
    // Whether the window's own private state alone does not decide.
    static bool dependsOnOtherWindows(const BrowserWindowTies& window) {
        return !window.speaksForItself || window.transientFor != 0;
    }

    // `openWindows`: every window of the browsers open on the display, mapped or not.
    BrowserWindowOwnership(std::vector<BrowserWindowTies> openWindows, OwnPrivateState ownState);

    // A window not in `openWindows` has no owner among them but is weighed against them all the same.
    bool isPrivate(const BrowserWindowTies& window);

private:
    bool judge(const BrowserWindowTies& window, int depth);
    std::optional<bool> ownStateOf(const BrowserWindowTies& window);
    const BrowserWindowTies* ownerOf(const BrowserWindowTies& window) const;
    bool privateWindowOpenBeside(const BrowserWindowTies& window);

    std::vector<BrowserWindowTies> m_openWindows;
    OwnPrivateState m_ownState;
    std::map<uint32_t, std::optional<bool>> m_ownStates;
};

} // namespace pastframe
