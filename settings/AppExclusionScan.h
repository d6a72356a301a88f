#pragma once

#include "settings/AppExclusionEntry.h"

#include <vector>

namespace pastframe::AppExclusionScan {

// The applications the exclusion picker offers on this desktop: those with a window on the X
// display now and the installed ones of the XDG data folders, one row each, in name order
// (DesktopApplications::exclusionChoices). Reads files and talks to the X server: call it off the
// GUI thread.
std::vector<AppExclusionEntry> loadAppExclusionEntries();

} // namespace pastframe::AppExclusionScan
