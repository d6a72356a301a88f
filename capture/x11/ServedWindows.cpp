#include "capture/x11/ServedWindows.h"

#include "capture/x11/WindowStack.h"
#include "capture/x11/XcbConnection.h"

#include <set>
#include <xcb/xcb.h>

namespace pastframe::x11 {

std::map<uint32_t, ServedChain> servedWindowsOf(XcbConnection& connection, const std::vector<uint32_t>& windows,
                                                std::map<uint32_t, uint32_t> transientFor) {
    xcb_connection_t* c = connection.get();
    std::set<uint32_t> gone;
    std::set<uint32_t> level;
    for (uint32_t window : windows)
        if (!transientFor.contains(window))
            level.insert(window);
    // The windows that the known ones are transient for are asked in turn: what they are transient
    // for, and whether they are still there.
    for (const auto& [window, owner] : transientFor)
        if (owner != 0 && !transientFor.contains(owner))
            level.insert(owner);
    // Each level asks for the windows that the windows of the one before are transient for.
    while (!level.empty()) {
        std::vector<xcb_get_property_cookie_t> cookies;
        for (uint32_t window : level)
            cookies.push_back(xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1));
        std::set<uint32_t> next;
        size_t i = 0;
        for (uint32_t window : level) {
            xcb_generic_error_t* error = nullptr;
            XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookies[i++], &error));
            XcbReply<xcb_generic_error_t> failure(error);
            if (!reply && failure && failure->error_code == XCB_WINDOW)
                gone.insert(window);
            uint32_t owner = 0;
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
                owner = *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
            // Transient for the root or for none: a dialog of its whole window group, which names no window.
            if (owner == connection.root() || owner == XCB_NONE)
                owner = 0;
            transientFor[window] = owner;
            if (owner != 0 && !transientFor.contains(owner))
                next.insert(owner);
        }
        level = std::move(next);
    }

    std::map<uint32_t, ServedChain> chains;
    for (uint32_t window : windows) {
        ServedChain& chain = chains[window];
        std::set<uint32_t> seen{window};
        for (auto owner = transientFor.find(window); owner != transientFor.end() && owner->second != 0;
             owner = transientFor.find(owner->second)) {
            if (!seen.insert(owner->second).second)
                break;
            chain.windows.push_back(owner->second);
        }
        chain.endsAtGoneWindow = !chain.windows.empty() && gone.contains(chain.windows.back());
    }
    return chains;
}

bool endsAtPortalWindow(uint32_t window, const ServedChain& chain,
                        const std::function<std::optional<uint32_t>(uint32_t window)>& connectionProcess,
                        const std::function<bool(uint32_t process)>& runsDesktopPortal) {
    if (chain.endsAtGoneWindow)
        return false;
    const std::optional<uint32_t> process = connectionProcess(chain.windows.empty() ? window : chain.windows.back());
    return process && runsDesktopPortal(*process);
}

std::optional<BrowserWindow> browserWindowAt(XcbConnection& connection, BrowserProcesses& processes, uint32_t window) {
    const XcbConnection::WmClass wmClass = connection.wmClass(window);
    const std::optional<uint32_t> process = connectionProcessOf(connection, window);
    const std::optional<BrowserProcess> browserProcess = process ? processes.browserProcess(*process) : std::nullopt;
    const std::optional<QString> browser = BrowserProcessRules::browserOfWindow(wmClass.className, browserProcess);
    if (!browser)
        return std::nullopt;
    BrowserWindow found = browserWindowOf(connection, window, *browser, shownTitle(connection.windowTitle(window)));
    found.alwaysPrivate = BrowserProcessRules::isAlwaysPrivate(*browser, browserProcess);
    return found;
}

} // namespace pastframe::x11
