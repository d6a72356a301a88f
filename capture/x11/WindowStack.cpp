#include "capture/x11/WindowStack.h"

#include "capture/BrowserIdentity.h"
#include "capture/x11/XcbConnection.h"

#include <xcb/xcb.h>

namespace pastframe::x11 {

namespace {

// Window managers put the client inside one or two frames of their own: the client is the first
// window at or below the top-level (breadth first, a few levels) that carries WM_CLASS. Every
// window of a level is asked at once, so the cost is a round trip per level, not per window.
void findClients(XcbConnection& connection, std::vector<StackedWindow>& windows) {
    xcb_connection_t* c = connection.get();
    struct Candidate {
        size_t owner;
        uint32_t window;
    };
    std::vector<Candidate> level;
    for (size_t i = 0; i < windows.size(); ++i)
        level.push_back({i, windows[i].topLevel});
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> classCookies;
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        for (const Candidate& candidate : level) {
            classCookies.push_back(xcb_get_property(c, 0, candidate.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1));
            treeCookies.push_back(xcb_query_tree(c, candidate.window));
        }
        std::vector<Candidate> next;
        for (size_t i = 0; i < level.size(); ++i) {
            XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, classCookies[i], nullptr));
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookies[i], nullptr));
            StackedWindow& owner = windows[level[i].owner];
            if (owner.client != 0)
                continue;
            if (wmClass && wmClass->type != XCB_ATOM_NONE) {
                owner.client = level[i].window;
                continue;
            }
            if (!tree)
                continue;
            const auto* children = xcb_query_tree_children(tree.get());
            for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k)
                next.push_back({level[i].owner, children[k]});
        }
        // A window found at this level stops the search below its siblings of the same owner.
        std::erase_if(next, [&](const Candidate& candidate) { return windows[candidate.owner].client != 0; });
        level = std::move(next);
    }
}

} // namespace

std::optional<QString> shownTitle(const std::optional<QString>& title) {
    if (!title)
        return std::nullopt;
    const QString trimmed = title->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

BrowserWindow browserWindowOf(XcbConnection& connection, uint32_t client, const QString& bundleIdentifier,
                              const std::optional<QString>& title) {
    xcb_connection_t* c = connection.get();
    // One round trip for the three questions.
    const auto pidCookie = xcb_get_property(c, 0, client, connection.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
    const auto geometryCookie = xcb_get_geometry(c, client);
    const auto originCookie = xcb_translate_coordinates(c, client, connection.root(), 0, 0);
    XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, pidCookie, nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, originCookie, nullptr));

    BrowserWindow window;
    window.windowID = client;
    window.bundleIdentifier = bundleIdentifier;
    window.title = shownTitle(title);
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        window.processID = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
    if (geometry && origin)
        window.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    return window;
}

std::vector<StackedWindow> listStackedWindows(XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    if (!tree)
        return {};
    const auto* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    // Ask for every attribute and geometry first, then read the answers: one round trip, not 2n.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(size_t(std::max(count, 0)));
    std::vector<xcb_get_geometry_cookie_t> geometryCookies(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        attributeCookies[size_t(i)] = xcb_get_window_attributes(c, children[i]);
        geometryCookies[size_t(i)] = xcb_get_geometry(c, children[i]);
    }
    std::vector<StackedWindow> windows;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributeCookies[size_t(i)], nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[size_t(i)], nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        StackedWindow window;
        window.topLevel = children[i];
        const int border = geometry->border_width;
        window.rect = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        windows.push_back(window);
    }
    findClients(connection, windows);
    std::vector<xcb_get_property_cookie_t> classCookies;
    for (const StackedWindow& window : windows)
        classCookies.push_back(xcb_get_property(c, 0, window.client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    for (size_t i = 0; i < windows.size(); ++i) {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, classCookies[i], nullptr));
        if (windows[i].client == 0 || !reply || reply->format != 8)
            continue;
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        windows[i].bundleIdentifier =
            XcbConnection::classFromWmClass(QByteArray(bytes, xcb_get_property_value_length(reply.get())));
    }
    // Titles matter only for telling private browser windows; other windows are not asked.
    for (StackedWindow& window : windows)
        if (BrowserIdentity::isBrowser(window.bundleIdentifier)) {
            window.title = connection.windowTitle(window.client);
            window.browser = browserWindowOf(connection, window.client, *window.bundleIdentifier, window.title);
        }
    return windows;
}

QRegion visibleRegionOf(const std::vector<StackedWindow>& bottomFirst,
                        const std::function<bool(const StackedWindow&)>& hide) {
    QRegion above;
    QRegion hidden;
    for (auto it = bottomFirst.rbegin(); it != bottomFirst.rend(); ++it) {
        if (hide(*it))
            hidden += QRegion(it->rect).subtracted(above);
        above += it->rect;
    }
    return hidden;
}

ScreenLayout screenLayoutOf(const std::vector<StackedWindow>& bottomFirst, const QRect& screen,
                            const std::function<bool(const StackedWindow&)>& hide) {
    ScreenLayout layout;
    const QPoint origin = screen.topLeft();
    QRegion above;
    for (auto it = bottomFirst.rbegin(); it != bottomFirst.rend(); ++it) {
        const QRegion visible = QRegion(it->rect).subtracted(above).intersected(screen);
        above += it->rect;
        if (visible.isEmpty())
            continue;
        if (hide(*it)) {
            layout.masked += visible.translated(-origin);
            continue;
        }
        layout.windows.append({it->rect.translated(-origin), visible.translated(-origin), it->bundleIdentifier});
    }
    return layout;
}

bool browserWindowShows(const std::vector<StackedWindow>& bottomFirst, const QRect& screen) {
    const QRegion browsers = visibleRegionOf(
        bottomFirst, [](const StackedWindow& window) { return BrowserIdentity::isBrowser(window.bundleIdentifier); });
    return browsers.intersects(screen);
}

} // namespace pastframe::x11
