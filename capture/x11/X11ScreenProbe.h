#pragma once

#include <memory>
#include <mutex>

namespace pastframe {

namespace x11 {
class XcbConnection;
}

// What the X server says about the screen, for the permission checker and the lock-screen monitor.
// Each question costs one or two round trips; the connection is kept between questions.
class X11ScreenProbe {
public:
    X11ScreenProbe();
    ~X11ScreenProbe();

    // Screen recording on X11: a 1x1 grab of the root works. False without X11 or on Wayland.
    bool canGrabScreen();
    // The MIT-SCREEN-SAVER saver is on, or a running xscreensaver announces a blanked or locked screen
    // through the root property _SCREENSAVER_STATUS.
    bool isScreenSaverActive();
    // A screen locker's mapped windows cover the screen, also when it never becomes the active
    // window (an override-redirect locker such as i3lock).
    bool isScreenLockerShowing();

private:
    x11::XcbConnection* connection();

    std::mutex m_mutex;
    std::unique_ptr<x11::XcbConnection> m_connection;
};

} // namespace pastframe
