#pragma once

namespace pastframe::atspi {

// How the last question to the accessibility tree ended; every outcome but `found` and `notFound`
// makes the answer "unknown".
enum class AtspiLookupOutcome {
    found,
    notFound,                 // the window was examined within the limits and holds nothing
    nodeBudgetExhausted,      // too many objects to examine them all
    timedOut,                 // the browser (or the registry) did not answer within the time budget
    applicationUnresponsive,  // it timed out a moment ago and is not asked again yet
    accessibilityOff,         // org.a11y.Status.IsEnabled is false
    accessibilityUnavailable, // no session bus, no accessibility bus, or no answer from it
    applicationNotFound,      // no accessible application with the window's process id
    noFocusedWindow,          // no one frame of the application is the window (by geometry and name)
    noProcess,                // the window does not name its process
};

const char* describe(AtspiLookupOutcome outcome);

} // namespace pastframe::atspi
