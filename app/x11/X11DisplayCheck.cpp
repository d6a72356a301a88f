#include "app/x11/X11DisplayCheck.h"

#include <QByteArray>
#include <QtGlobal>
#include <xcb/xcb.h>

namespace pastframe {

std::optional<QString> x11DisplayProblem() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return std::nullopt;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return QStringLiteral("this Wayland session offers no X11 display (DISPLAY is not set); Pastframe needs "
                                  "an X11 (Xorg) session, or at least Xwayland.");
        return QStringLiteral("no X11 display (DISPLAY is not set); Pastframe needs a running X11 (Xorg) session.");
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = !connection || xcb_connection_has_error(connection);
    if (connection)
        xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("cannot open the X11 display \"%1\"; Pastframe needs a running X11 (Xorg) session.")
            .arg(display);
    return std::nullopt;
}

} // namespace pastframe
