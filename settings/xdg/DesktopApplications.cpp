#include "settings/xdg/DesktopApplications.h"

#include "capture/xdg/DesktopEntryFiles.h"

#include <optional>

namespace pastframe::DesktopApplications {

namespace {

std::optional<AppExclusionEntry> exclusionEntry(const DesktopEntryFiles::DesktopEntry& file) {
    if (file.hidden || file.noDisplay || file.type != QLatin1String("Application"))
        return std::nullopt;
    const QString identifier = file.startupWMClass.isEmpty() ? file.desktopID : file.startupWMClass;
    const QString name = file.name.isEmpty() ? identifier : file.name;
    if (!AppExclusionEntries::isSelectableApplication(identifier, name))
        return std::nullopt;
    return AppExclusionEntry{identifier, name, file.path, file.iconName};
}

} // namespace

QStringList applicationFoldersFromEnvironment() {
    return DesktopEntryFiles::applicationFolders();
}

std::vector<AppExclusionEntry> installedApplications(const QStringList& folders, const QString& localeName) {
    std::vector<AppExclusionEntry> entries;
    DesktopEntryFiles::forEachEntry(folders, localeName, [&](const DesktopEntryFiles::DesktopEntry& file) {
        if (std::optional<AppExclusionEntry> entry = exclusionEntry(file))
            entries.push_back(std::move(*entry));
    });
    return entries;
}

} // namespace pastframe::DesktopApplications
