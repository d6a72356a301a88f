#pragma once

#include "settings/AppExclusionEntry.h"

#include <vector>

namespace pastframe::AppExclusionScan {

// The applications the exclusion picker offers on this desktop: the installed ones of the XDG
// data folders merged with those that have a window on the X display now, in name order. Reads
// files and talks to the X server: call it off the GUI thread.
std::vector<AppExclusionEntry> loadAppExclusionEntries();

} // namespace pastframe::AppExclusionScan
