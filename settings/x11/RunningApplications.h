#pragma once

#include "settings/AppExclusionEntry.h"

#include <vector>

namespace pastframe::RunningApplications {

// The applications with a window on the X display now: the WM_CLASS class of every window the
// window manager lists in _NET_CLIENT_LIST, leaving out docks, panels and desktop windows (the
// counterpart of applications without a regular presence). An application with an installed
// entry of the same identifier takes that entry's name and icon; others are named by their class.
// Empty without a display. Opens its own connection, so it may run on any thread.
std::vector<AppExclusionEntry> runningApplications(const std::vector<AppExclusionEntry>& installed);

} // namespace pastframe::RunningApplications
