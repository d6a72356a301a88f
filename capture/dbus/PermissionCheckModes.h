#pragma once

namespace pastframe {

// How far a screen recording check may go once the cheap question says no: stop there, try a
// probe grab at most once per interval, or try one now.
enum class ScreenRecordingProbe { never, whenDue, now };

// Whether a permission check leaves a line in the log.
enum class CheckLogging { quiet, logged };

} // namespace pastframe
