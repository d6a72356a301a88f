#pragma once

#include "capture/xdg/DesktopEntryFiles.h"
#include "settings/AppExclusionEntry.h"

#include <QStringList>
#include <vector>

namespace pastframe::DesktopApplications {

// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications folder: the XDG
// search order, in which a desktop id found earlier hides the same id found later.
QStringList applicationFoldersFromEnvironment();

// The entries the menus of the desktop named `currentDesktops` offer (DesktopEntryFiles::
// currentDesktops): every .desktop file of the folders (sub-folders give ids such as kde-foo) of
// type Application that is neither NoDisplay nor Hidden, is shown in that desktop by its
// OnlyShowIn and NotShowIn, and is no screensaver module (category Screensaver), with its name in
// `localeName` where it has one. In folder order; reads the files each time.
std::vector<DesktopEntryFiles::DesktopEntry> menuEntries(const QStringList& folders, const QString& localeName,
                                                         const QStringList& currentDesktops);

// What the exclusion picker offers, one row per application, in name order. A running window
// class is named and drawn by the menu entry of its application, found as the timeline finds it
// (DesktopEntryFiles::findByWindowClass, so "Chromium" finds StartupWMClass=chromium), and known
// by the class itself, as capture sees it; classes that differ only in case are one application.
// The menu entries no running class found follow, known by their StartupWMClass, else their
// desktop id. Helpers and this program itself are left out.
std::vector<AppExclusionEntry> exclusionChoices(const QStringList& runningClasses,
                                                const std::vector<DesktopEntryFiles::DesktopEntry>& menu);

} // namespace pastframe::DesktopApplications
