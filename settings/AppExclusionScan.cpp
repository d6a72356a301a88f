#include "settings/AppExclusionScan.h"

#include "settings/x11/RunningApplications.h"
#include "settings/xdg/DesktopApplications.h"

#include <QLocale>

namespace pastframe::AppExclusionScan {

std::vector<AppExclusionEntry> loadAppExclusionEntries() {
    const std::vector<AppExclusionEntry> installed = DesktopApplications::installedApplications(
        DesktopApplications::applicationFoldersFromEnvironment(), QLocale::system().name());
    return AppExclusionEntries::merge(RunningApplications::runningApplications(installed), installed);
}

} // namespace pastframe::AppExclusionScan
