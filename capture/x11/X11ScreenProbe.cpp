#include "capture/x11/X11ScreenProbe.h"

#include "capture/x11/ScreenLockers.h"
#include "capture/x11/XcbConnection.h"

#include <cstring>
#include <vector>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace pastframe {

using x11::XcbConnection;
using x11::XcbReply;

namespace {

// xscreensaver's daemon marks a window of its own, a child of the root, with _SCREENSAVER_VERSION.
// Its status property outlives a daemon that died while the screen was locked, and would keep
// recording paused for good; without that window it is left over and means nothing.
bool xscreensaverDaemonRuns(XcbConnection& c) {
    xcb_connection_t* x = c.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, c.root()), nullptr));
    if (!tree)
        return true; // cannot tell: keep the screen counted as locked
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    const xcb_atom_t version = c.atom("_SCREENSAVER_VERSION");
    std::vector<xcb_get_property_cookie_t> asked;
    asked.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        asked.push_back(xcb_get_property(x, 0, children[i], version, XCB_ATOM_STRING, 0, 16));
    bool found = false;
    for (const xcb_get_property_cookie_t& cookie : asked) {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x, cookie, nullptr));
        found = found || (reply && reply->type == XCB_ATOM_STRING && xcb_get_property_value_length(reply.get()) > 0);
    }
    return found;
}

} // namespace

X11ScreenProbe::X11ScreenProbe() = default;
X11ScreenProbe::~X11ScreenProbe() = default;

XcbConnection* X11ScreenProbe::connection() {
    if (x11::x11UnavailableReason())
        return nullptr;
    if (m_connection && !m_connection->isHealthy())
        m_connection.reset();
    if (!m_connection)
        m_connection = XcbConnection::open();
    return m_connection.get();
}

bool X11ScreenProbe::canGrabScreen() {
    std::lock_guard lock(m_mutex);
    XcbConnection* c = connection();
    if (!c)
        return false;
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c->get(), xcb_get_image(c->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c->root(), 0, 0, 1, 1, ~0u), nullptr));
    return reply != nullptr;
}

bool X11ScreenProbe::isScreenSaverActive() {
    std::lock_guard lock(m_mutex);
    XcbConnection* c = connection();
    if (!c)
        return false;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c->get(), &xcb_screensaver_id);
    if (extension && extension->present) {
        XcbReply<xcb_screensaver_query_info_reply_t> info(
            xcb_screensaver_query_info_reply(c->get(), xcb_screensaver_query_info(c->get(), c->root()), nullptr));
        if (info && info->state == XCB_SCREENSAVER_STATE_ON)
            return true;
    }
    // xscreensaver keeps [state, time, ...] on the root; state is the atom BLANK or LOCK while it
    // runs and 0 otherwise.
    auto status = c->property(c->root(), c->atom("_SCREENSAVER_STATUS"), XCB_ATOM_INTEGER, 1);
    if (!status || status->format != 32 || status->bytes.size() < 4)
        return false;
    uint32_t state;
    std::memcpy(&state, status->bytes.data(), 4);
    return state != 0 && (state == c->atom("LOCK") || state == c->atom("BLANK")) && xscreensaverDaemonRuns(*c);
}

bool X11ScreenProbe::isScreenLockerShowing() {
    std::lock_guard lock(m_mutex);
    XcbConnection* c = connection();
    return c && x11::ScreenLockers::lockerCoveringScreen(*c).has_value();
}

} // namespace pastframe
