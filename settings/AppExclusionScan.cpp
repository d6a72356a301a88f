#include "settings/AppExclusionScan.h"

#include "settings/x11/RunningApplications.h"
#include "settings/xdg/DesktopApplications.h"

#include <QLocale>

namespace pastframe::AppExclusionScan {

std::vector<AppExclusionEntry> loadAppExclusionEntries() {
    return DesktopApplications::exclusionChoices(
        RunningApplications::runningWindowClasses(),
        DesktopApplications::menuEntries(DesktopApplications::applicationFoldersFromEnvironment(),
                                         QLocale::system().name(), DesktopEntryFiles::currentDesktops()));
}

} // namespace pastframe::AppExclusionScan
