#include "capture/x11/ServedWindowMemory.h"

#include "capture/x11/XcbConnection.h"

#include <algorithm>
#include <xcb/xcb.h>

namespace pastframe::x11 {

namespace {

// The same window of the same program: an id is handed out again once its X client has gone, and a
// window's title and place change while it stays the same.
bool sameWindow(const BrowserWindow& a, const BrowserWindow& b) {
    return a.windowID == b.windowID && a.processID == b.processID && a.bundleIdentifier == b.bundleIdentifier;
}

} // namespace

ServedWindowMemory::Names ServedWindowMemory::rememberNames(uint32_t window, const Names& servedNow) {
    std::lock_guard lock(m_mutex);
    const auto found = m_seen.find(window);
    if (found == m_seen.end() && servedNow.classes.isEmpty() && servedNow.instanceNames.isEmpty())
        return servedNow;
    Names& names = found != m_seen.end() ? found->second.names : m_seen[window].names;
    names.classes.unite(servedNow.classes);
    names.instanceNames.unite(servedNow.instanceNames);
    return names;
}

bool ServedWindowMemory::lostBrowserWindow(uint32_t window, const std::optional<BrowserWindow>& servedNow) {
    std::lock_guard lock(m_mutex);
    const auto found = m_seen.find(window);
    if (found == m_seen.end() && !servedNow)
        return false;
    std::vector<BrowserWindow>& seen =
        found != m_seen.end() ? found->second.browserWindows : m_seen[window].browserWindows;
    const auto isNow = [&](const BrowserWindow& known) { return servedNow && sameWindow(known, *servedNow); };
    const bool lost = !std::all_of(seen.begin(), seen.end(), isNow);
    if (servedNow && std::none_of(seen.begin(), seen.end(), isNow))
        seen.push_back(*servedNow);
    return lost;
}

void ServedWindowMemory::forgetGoneWindows(XcbConnection& connection) {
    std::vector<uint32_t> windows;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_seen)
            windows.push_back(entry.first);
    }
    if (windows.empty())
        return;
    xcb_connection_t* c = connection.get();
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (uint32_t window : windows)
        cookies.push_back(xcb_get_window_attributes(c, window));
    std::vector<uint32_t> gone;
    for (size_t i = 0; i < windows.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(c, cookies[i], &error));
        XcbReply<xcb_generic_error_t> failure(error);
        // Only the server's word that the window is gone: a broken connection tells nothing.
        if (!reply && failure && failure->error_code == XCB_WINDOW)
            gone.push_back(windows[i]);
    }
    std::lock_guard lock(m_mutex);
    for (uint32_t window : gone)
        m_seen.erase(window);
}

} // namespace pastframe::x11
