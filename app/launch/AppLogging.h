#pragma once

#include <QString>

namespace pastframe::AppLogging {

enum class Detail { eventsThatMatter, everything };

// How many earlier logs are kept beside the current one: "pastframe.log.1" (the run before) to
// "pastframe.log.5". A run that writes more than 4 MB moves on to a fresh file the same way.
inline constexpr int kKeptLogFiles = 5;

// The program's log: every line time-stamped and named by its category, on standard error and
// in an owner-only log file (earlier runs' files are kept beside it, see kKeptLogFiles). By default only
// the events that matter pass (information, warnings, errors); debug lines are details, shown
// with `everything` (--verbose). QT_LOGGING_RULES and QT_MESSAGE_PATTERN still override both.
// Call once, before the application object is made.
void install(Detail detail);

// $XDG_STATE_HOME/com.tovermil.Pastframe/pastframe.log, i.e. ~/.local/state/... by default.
QString defaultLogFilePath();

// Moves "path" to "path.1", "path.1" to "path.2" and so on, dropping "path.<keep>".
void rotateLogFiles(const QString& path, int keep);

// The filter rules for `detail`; QT_LOGGING_RULES is applied after them.
QString filterRules(Detail detail);

} // namespace pastframe::AppLogging
