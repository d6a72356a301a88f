#pragma once

#include "engine/CaptureContext.h"

#include <optional>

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
    // May wait a moment for the inspection of a browser window in front, so it is read on the
    // capture worker, never on the GUI thread. Slow inspections run elsewhere, and a browser window
    // whose private state is not known (yet) is reported private.
    virtual CaptureContext currentContext() = 0;
    // For the last context: why its browser window counted as private for want of knowing better.
    virtual BrowserInspectionGap lastBrowserInspectionGap() const { return BrowserInspectionGap::none; }
    // A context read before a screenshot, as far as it still holds once the screenshot is taken:
    // the user may have gone to another page in between, and the frame must not carry the address
    // of the page before. Nothing when another window is in front by then: the screenshot may show
    // either, and neither's context belongs to it. Runs on the capture worker, like currentContext.
    virtual std::optional<CaptureContext> confirmedAfterScreenshot(const CaptureContext& context) { return context; }
};

// The context in front and the gap that goes with it, read together on one thread.
struct WindowContextReading {
    CaptureContext context;
    BrowserInspectionGap gap = BrowserInspectionGap::none;

    static WindowContextReading of(WindowContextTracking& tracker) {
        WindowContextReading reading;
        reading.context = tracker.currentContext();
        reading.gap = tracker.lastBrowserInspectionGap();
        return reading;
    }
};

} // namespace pastframe
