#pragma once

#include <QStringList>

namespace pastframe::RunningApplications {

// The WM_CLASS class of every window the window manager lists in _NET_CLIENT_LIST, each once in
// that order, leaving out docks, panels and desktop windows (the counterpart of applications
// without a regular presence). Empty without a display. Opens its own connection, so it may run on
// any thread.
QStringList runningWindowClasses();

} // namespace pastframe::RunningApplications
