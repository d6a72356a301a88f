#pragma once

#include "engine/CaptureContext.h"

namespace pastframe {

// Why a browser window's private state could not be established, where the user can change it.
enum class BrowserInspectionGap {
    none,              // it was established, or it is unknown for a passing reason (a slow browser)
    accessibilityOff,  // the desktop's accessibility support is off, or its bus is missing
    browserNotExposed, // the browser does not show its windows on the accessibility bus
};

// The frontmost application and window. Never fails: the empty context when nothing is known.
class WindowContextTracking {
public:
    virtual ~WindowContextTracking() = default;
    // Fast enough for the GUI thread: slow inspections of browser windows run elsewhere, and a
    // browser window whose private state is not known (yet) is reported private.
    virtual CaptureContext currentContext() = 0;
    // For the last context: why its browser window counted as private for want of knowing better.
    virtual BrowserInspectionGap lastBrowserInspectionGap() const { return BrowserInspectionGap::none; }
};

} // namespace pastframe
