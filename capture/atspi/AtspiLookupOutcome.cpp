#include "capture/atspi/AtspiLookupOutcome.h"

namespace pastframe::atspi {

const char* describe(AtspiLookupOutcome outcome) {
    switch (outcome) {
    case AtspiLookupOutcome::found:
        return "found";
    case AtspiLookupOutcome::notFound:
        return "not found";
    case AtspiLookupOutcome::nodeBudgetExhausted:
        return "too many accessible objects to examine";
    case AtspiLookupOutcome::timedOut:
        return "no answer within the time budget";
    case AtspiLookupOutcome::applicationUnresponsive:
        return "the browser did not answer recently";
    case AtspiLookupOutcome::accessibilityOff:
        return "accessibility is turned off";
    case AtspiLookupOutcome::accessibilityUnavailable:
        return "no accessibility bus";
    case AtspiLookupOutcome::applicationNotFound:
        return "the browser is not on the accessibility bus";
    case AtspiLookupOutcome::noFocusedWindow:
        return "no accessible frame is the window";
    case AtspiLookupOutcome::noProcess:
        return "the window names no process";
    }
    return "unknown";
}

} // namespace pastframe::atspi
