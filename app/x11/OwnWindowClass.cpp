#include "app/x11/OwnWindowClass.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <xcb/xcb.h>

namespace pastframe {

OwnWindowClass::OwnWindowClass(QObject& application, const QString& instance, const QString& className)
    : QObject(&application), m_value(wmClassValue(instance, className)) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        application.installEventFilter(this);
}

QByteArray OwnWindowClass::wmClassValue(const QString& instance, const QString& className) {
    return instance.toLocal8Bit() + '\0' + className.toLocal8Bit() + '\0';
}

bool OwnWindowClass::eventFilter(QObject* watched, QEvent* event) {
    // Named as Qt creates the window; and again when it shows: Qt makes a new X window for a window
    // shown again after some changes (its stay-on-top flag, for one) without announcing it.
    const bool created =
        event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated;
    const bool shown =
        event->type() == QEvent::Show || event->type() == QEvent::Expose || event->type() == QEvent::WindowStateChange;
    if (created || shown)
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->handle())
            name(*window);
    return false;
}

void OwnWindowClass::name(QWindow& window) const {
    static constexpr char kNamed[] = "pastframeClassedWindow";
    const WId id = window.winId();
    if (window.property(kNamed).value<WId>() == id)
        return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    // Qt's own connection: the change reaches the server after Qt's creation of the window and
    // before its mapping, both sent on this connection.
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(id), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, uint32_t(m_value.size()), m_value.constData());
    window.setProperty(kNamed, QVariant::fromValue(id));
}

} // namespace pastframe
