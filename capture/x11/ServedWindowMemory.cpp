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

ServedWindowMemory::Names ServedWindowMemory::rememberNames(uint32_t window, const std::vector<uint32_t>& chain,
                                                            const Names& servedNow) {
    std::lock_guard lock(m_mutex);
    Names served = servedNow;
    for (uint32_t up : chain)
        if (const auto found = m_seen.find(up); found != m_seen.end()) {
            served.classes.unite(found->second.names.classes);
            served.instanceNames.unite(found->second.names.instanceNames);
        }
    const auto found = m_seen.find(window);
    if (found == m_seen.end() && served.classes.isEmpty() && served.instanceNames.isEmpty())
        return served;
    Names& names = found != m_seen.end() ? found->second.names : m_seen[window].names;
    names.classes.unite(served.classes);
    names.instanceNames.unite(served.instanceNames);
    return names;
}

bool ServedWindowMemory::lostBrowserWindow(uint32_t window, const std::vector<uint32_t>& chain,
                                           const std::optional<BrowserWindow>& servedNow) {
    std::lock_guard lock(m_mutex);
    const auto add = [](std::vector<BrowserWindow>& windows, const BrowserWindow& added) {
        if (std::none_of(windows.begin(), windows.end(),
                         [&](const BrowserWindow& known) { return sameWindow(known, added); }))
            windows.push_back(added);
    };
    std::vector<BrowserWindow> served;
    if (servedNow)
        served.push_back(*servedNow);
    for (uint32_t up : chain)
        if (const auto found = m_seen.find(up); found != m_seen.end())
            for (const BrowserWindow& known : found->second.browserWindows)
                add(served, known);
    const auto found = m_seen.find(window);
    if (found == m_seen.end() && served.empty())
        return false;
    std::vector<BrowserWindow>& seen =
        found != m_seen.end() ? found->second.browserWindows : m_seen[window].browserWindows;
    for (const BrowserWindow& known : served)
        add(seen, known);
    return !std::all_of(seen.begin(), seen.end(),
                        [&](const BrowserWindow& known) { return servedNow && sameWindow(known, *servedNow); });
}

bool ServedWindowMemory::servesUnknownWindow(uint32_t window, const ServedChain& chain) {
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> existing{window};
    existing.insert(existing.end(), chain.windows.begin(), chain.windows.end() - (chain.endsAtGoneWindow ? 1 : 0));
    const auto anySeen = [&](const auto& holds) {
        return std::any_of(existing.begin(), existing.end(), [&](uint32_t at) {
            const auto found = m_seen.find(at);
            return found != m_seen.end() && holds(found->second);
        });
    };
    const bool unknown =
        chain.endsAtPortalWindow || anySeen([](const Seen& seen) { return seen.servesUnknownWindow; }) ||
        (chain.endsAtGoneWindow &&
         !anySeen([gone = chain.windows.back()](const Seen& seen) { return seen.windows.contains(gone); }));
    if (!unknown && existing.size() == 1)
        return false;
    Seen& seen = m_seen[window];
    seen.windows.insert(existing.begin() + 1, existing.end());
    seen.servesUnknownWindow = unknown;
    return unknown;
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
