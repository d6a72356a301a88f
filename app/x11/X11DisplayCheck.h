#pragma once

#include <QString>
#include <optional>

namespace pastframe {

// Why the program cannot start on this display, in one line for the terminal; nothing when it
// can. Asked before the application object exists, since Qt aborts the process when its X11
// platform finds no display. Only the X11 platform is checked: another one chosen through
// QT_QPA_PLATFORM (the tests' offscreen platform) starts as it is.
std::optional<QString> x11DisplayProblem();

} // namespace pastframe
