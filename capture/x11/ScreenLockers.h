#pragma once

#include <QRect>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace pastframe::x11 {

class XcbConnection;

// Screen lockers, which stand for the locked screen: by the class or instance name of their windows
// (WM_CLASS), compared without regard to letter case.
namespace ScreenLockers {

// The lockers' names as the program knows them, in lower case.
const QSet<QString>& classes();

// The locker's name when the window's class or instance name is one, else nullopt.
std::optional<QString> lockerNamed(const std::optional<QString>& className, const std::optional<QString>& instanceName);

// A mapped window of a locker, with its rectangle in root coordinates (border included).
struct LockerWindow {
    QString locker;
    QRect rect;
};

// The locker whose windows together cover `screen`, or nullopt. A locker that never takes the focus
// (i3lock -n) is still a locker in front when its windows cover everything.
std::optional<QString> lockerCovering(const std::vector<LockerWindow>& windows, const QRect& screen);

// The mapped windows of lockers among the root's children, override-redirect ones included, and
// among the windows a window manager put its clients in. A few round trips, whatever the number
// of windows.
std::vector<LockerWindow> mappedLockerWindows(XcbConnection& connection);

// The locker whose mapped windows cover the whole root window, or nullopt.
std::optional<QString> lockerCoveringScreen(XcbConnection& connection);

} // namespace ScreenLockers

} // namespace pastframe::x11
