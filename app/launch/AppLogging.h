#pragma once

#include <QString>

namespace pastframe::AppLogging {

enum class Detail { eventsThatMatter, everything };

// The program's log: every line time-stamped and named by its category, on standard error and
// in an owner-only log file (the previous run's file is kept beside it as ".1"). By default only
// the events that matter pass (information, warnings, errors); debug lines are details, shown
// with `everything` (--verbose). QT_LOGGING_RULES and QT_MESSAGE_PATTERN still override both.
// Call once, before the application object is made.
void install(Detail detail);

// $XDG_STATE_HOME/com.tovermil.Pastframe/pastframe.log, i.e. ~/.local/state/... by default.
QString defaultLogFilePath();

// The filter rules for `detail`; QT_LOGGING_RULES is applied after them.
QString filterRules(Detail detail);

} // namespace pastframe::AppLogging
