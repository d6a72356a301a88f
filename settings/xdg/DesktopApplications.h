#pragma once

#include "settings/AppExclusionEntry.h"

#include <QStringList>
#include <vector>

namespace pastframe::DesktopApplications {

// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications folder: the XDG
// search order, in which a desktop id found earlier hides the same id found later.
QStringList applicationFoldersFromEnvironment();

// The applications the desktop's menus offer: every .desktop file of the folders (sub-folders
// give ids such as kde-foo) of type Application that is neither NoDisplay nor Hidden, with its
// name in `localeName` where it has one. The identifier is StartupWMClass, else the desktop id
// without ".desktop". Helpers are left out. In folder order; reads the files each time.
std::vector<AppExclusionEntry> installedApplications(const QStringList& folders, const QString& localeName);

} // namespace pastframe::DesktopApplications
