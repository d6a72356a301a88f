#pragma once

#include <QString>

namespace pastframe {

class ShellEngine;

// Older versions kept two choices of the shell, the settings window's tab and a skipped update, in
// Qt's default settings file beside the program's own: $XDG_CONFIG_HOME/tovermil.com/Pastframe.conf,
// readable by every user. The program keeps one settings file, owner-only; at the start the two
// choices move into it and the old file goes, with its folder when nothing else is in it.
namespace FormerShellSettings {

QString standardPath();
void moveInto(ShellEngine& engine, const QString& path = standardPath());

} // namespace FormerShellSettings
} // namespace pastframe
