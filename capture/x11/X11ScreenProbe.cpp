#include "capture/x11/X11ScreenProbe.h"

#include "capture/x11/ScreenLockers.h"
#include "capture/x11/XcbConnection.h"

#include <cstring>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace pastframe {

using x11::XcbConnection;
using x11::XcbReply;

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
    return state != 0 && (state == c->atom("LOCK") || state == c->atom("BLANK"));
}

bool X11ScreenProbe::isScreenLockerShowing() {
    std::lock_guard lock(m_mutex);
    XcbConnection* c = connection();
    return c && x11::ScreenLockers::lockerCoveringScreen(*c).has_value();
}

} // namespace pastframe
