#include "capture/x11/WindowStack.h"

#include "capture/x11/XcbConnection.h"

#include <xcb/xcb.h>

namespace pastframe::x11 {

namespace {

// The first window at or below `window` (breadth first, a few levels: frame, wrapper, client) that
// carries WM_CLASS; window managers put the client inside one or two frames of their own.
uint32_t findClient(XcbConnection& connection, uint32_t window) {
    std::vector<uint32_t> level{window};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        for (uint32_t candidate : level)
            if (connection.property(candidate, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1))
                return candidate;
        std::vector<uint32_t> next;
        for (uint32_t candidate : level) {
            XcbReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), candidate), nullptr));
            if (!tree)
                continue;
            const auto* children = xcb_query_tree_children(tree.get());
            next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
        }
        level = std::move(next);
    }
    return 0;
}

} // namespace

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
    for (StackedWindow& window : windows) {
        window.client = findClient(connection, window.topLevel);
        if (window.client != 0) {
            window.bundleIdentifier = connection.windowClass(window.client);
            window.title = connection.windowTitle(window.client);
        }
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

} // namespace pastframe::x11
