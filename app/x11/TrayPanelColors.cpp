#include "app/x11/TrayPanelColors.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace pastframe::TrayPanelColors {

namespace {

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

std::optional<QColor> announcedForeground() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    // Qt's connection serves the default screen.
    const QByteArray display = qgetenv("DISPLAY");
    const int screenNumber = display.contains('.') ? display.mid(display.lastIndexOf('.') + 1).toInt() : 0;
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    const xcb_atom_t colours = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colours == XCB_ATOM_NONE)
        return std::nullopt;
    ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    ReplyPtr<xcb_get_property_reply_t> property(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr),
        &std::free);
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 12)
        return std::nullopt;
    // Four colours (normal, error, warning, success), each red, green, blue on 16 bits.
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    return QColor::fromRgbF(float(values[0] / 65535.0), float(values[1] / 65535.0), float(values[2] / 65535.0));
}

std::optional<QColor> colourBehind(const QRect& iconGeometry) {
    if (!iconGeometry.isValid() || iconGeometry.width() < 4 || iconGeometry.height() < 4)
        return std::nullopt;
    QScreen* screen = QGuiApplication::screenAt(iconGeometry.center());
    if (!screen)
        return std::nullopt;
    const QRect local = iconGeometry.translated(-screen->geometry().topLeft());
    const QImage image = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
    if (image.width() < 2 || image.height() < 2)
        return std::nullopt;
    double red = 0, green = 0, blue = 0;
    const QPoint corners[] = {
        {0, 0}, {image.width() - 1, 0}, {0, image.height() - 1}, {image.width() - 1, image.height() - 1}};
    for (const QPoint& corner : corners) {
        const QColor colour = image.pixelColor(corner);
        red += colour.redF();
        green += colour.greenF();
        blue += colour.blueF();
    }
    return QColor::fromRgbF(float(red / 4), float(green / 4), float(blue / 4));
}

} // namespace pastframe::TrayPanelColors
