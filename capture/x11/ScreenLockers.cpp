#include "capture/x11/ScreenLockers.h"

#include "capture/x11/XcbConnection.h"

#include <QRegion>
#include <algorithm>
#include <xcb/xcb.h>

namespace pastframe::x11::ScreenLockers {

namespace {

XcbConnection::WmClass wmClassOf(xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    return XcbConnection::parseWmClass(
        QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply)));
}

} // namespace

const QSet<QString>& classes() {
    static const QSet<QString> kLockers = {
        QStringLiteral("xscreensaver"),         QStringLiteral("i3lock"),           QStringLiteral("light-locker"),
        QStringLiteral("gnome-screensaver"),    QStringLiteral("xsecurelock"),      QStringLiteral("xlock"),
        QStringLiteral("cinnamon-screensaver"), QStringLiteral("mate-screensaver"), QStringLiteral("xfce4-screensaver"),
        QStringLiteral("kscreenlocker_greet"),
    };
    return kLockers;
}

std::optional<QString> lockerNamed(const std::optional<QString>& className,
                                   const std::optional<QString>& instanceName) {
    for (const std::optional<QString>& name : {className, instanceName})
        if (name && classes().contains(name->toLower()))
            return name->toLower();
    return std::nullopt;
}

std::optional<QString> lockerCovering(const std::vector<LockerWindow>& windows, const QRect& screen) {
    std::vector<QString> lockers;
    for (const LockerWindow& window : windows)
        if (std::find(lockers.begin(), lockers.end(), window.locker) == lockers.end())
            lockers.push_back(window.locker);
    for (const QString& locker : lockers) {
        QRegion covered;
        for (const LockerWindow& window : windows)
            if (window.locker == locker)
                covered += window.rect;
        if (QRegion(screen).subtracted(covered).isEmpty())
            return locker;
    }
    return std::nullopt;
}

std::vector<LockerWindow> mappedLockerWindows(XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    if (!tree)
        return {};
    const auto* children = xcb_query_tree_children(tree.get());
    const int count = std::max(xcb_query_tree_children_length(tree.get()), 0);
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t wmClass;
    };
    std::vector<Asked> asked;
    for (int i = 0; i < count; ++i)
        asked.push_back({xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]),
                         xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});

    std::vector<LockerWindow> lockers;
    // A managed window's class is on the client inside the window manager's frame.
    struct Framed {
        QRect rect;
        xcb_query_tree_cookie_t tree;
    };
    std::vector<Framed> framed;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, asked[size_t(i)].attributes, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, asked[size_t(i)].geometry, nullptr));
        XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, asked[size_t(i)].wmClass, nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const int border = geometry->border_width;
        const QRect rect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        const XcbConnection::WmClass names = wmClassOf(wmClass.get());
        if (const auto locker = lockerNamed(names.className, names.instanceName))
            lockers.push_back({*locker, rect});
        else if (!names.className && !names.instanceName)
            framed.push_back({rect, xcb_query_tree(c, children[i])});
    }
    struct Client {
        QRect frame;
        xcb_get_property_cookie_t wmClass;
    };
    std::vector<Client> clients;
    for (const Framed& frame : framed) {
        XcbReply<xcb_query_tree_reply_t> inside(xcb_query_tree_reply(c, frame.tree, nullptr));
        if (!inside)
            continue;
        const auto* windows = xcb_query_tree_children(inside.get());
        for (int k = 0; k < xcb_query_tree_children_length(inside.get()); ++k)
            clients.push_back(
                {frame.rect, xcb_get_property(c, 0, windows[k], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});
    }
    for (const Client& client : clients) {
        XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, client.wmClass, nullptr));
        const XcbConnection::WmClass names = wmClassOf(wmClass.get());
        if (const auto locker = lockerNamed(names.className, names.instanceName))
            lockers.push_back({*locker, client.frame});
    }
    return lockers;
}

std::optional<QString> lockerCoveringScreen(XcbConnection& connection) {
    const xcb_screen_t* screen = connection.screen();
    return lockerCovering(mappedLockerWindows(connection),
                          QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
}

} // namespace pastframe::x11::ScreenLockers
