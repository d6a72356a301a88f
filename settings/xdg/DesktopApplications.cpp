#include "settings/xdg/DesktopApplications.h"

#include "engine/base/AppInfo.h"

#include <QSet>

namespace pastframe::DesktopApplications {

namespace {

using DesktopEntry = DesktopEntryFiles::DesktopEntry;

bool listedIgnoringCase(const QSet<QString>& listed, const QString& identifier) {
    for (const QString& member : listed)
        if (member.compare(identifier, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The settings window itself is among the running windows: by its class, which is the bundle
// identifier, or the display name where Qt chose the class.
bool isThisProgram(const QString& identifier) {
    return identifier.compare(AppInfo::bundleIdentifier(), Qt::CaseInsensitive) == 0 ||
           identifier.compare(AppInfo::displayName(), Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList applicationFoldersFromEnvironment() {
    return DesktopEntryFiles::applicationFolders();
}

std::vector<DesktopEntry> menuEntries(const QStringList& folders, const QString& localeName,
                                      const QStringList& currentDesktops) {
    std::vector<DesktopEntry> entries;
    DesktopEntryFiles::forEachEntry(folders, localeName, [&](const DesktopEntry& file) {
        // Screensaver modules are Application entries that the screensaver's own settings list
        // (often shown in one desktop only); they are no applications a user has windows of.
        if (!file.hidden && !file.noDisplay && file.type == QLatin1String("Application") &&
            DesktopEntryFiles::isShownIn(file, currentDesktops) &&
            !file.categories.contains(QLatin1String("Screensaver")))
            entries.push_back(file);
    });
    return entries;
}

std::vector<AppExclusionEntry> exclusionChoices(const QStringList& runningClasses,
                                                const std::vector<DesktopEntry>& menu) {
    std::vector<AppExclusionEntry> choices;
    QSet<QString> listed;
    QSet<const DesktopEntry*> found;
    const auto offer = [&](AppExclusionEntry choice) {
        if (listedIgnoringCase(listed, choice.bundleID) || isThisProgram(choice.bundleID) ||
            !AppExclusionEntries::isSelectableApplication(choice.bundleID, choice.name))
            return false;
        listed.insert(choice.bundleID);
        choices.push_back(std::move(choice));
        return true;
    };

    for (const QString& windowClass : runningClasses) {
        const DesktopEntry* entry = DesktopEntryFiles::findByWindowClass(menu, windowClass);
        if (!entry) {
            offer(AppExclusionEntry{windowClass, windowClass, QString(), QString()});
            continue;
        }
        // A second class of an application already listed (another case, another window kind).
        if (found.contains(entry) || isThisProgram(entry->desktopID))
            continue;
        found.insert(entry);
        offer(AppExclusionEntry{windowClass, entry->name.isEmpty() ? windowClass : entry->name, entry->path,
                                entry->iconName});
    }
    for (const DesktopEntry& entry : menu) {
        if (found.contains(&entry) || isThisProgram(entry.desktopID))
            continue;
        const QString identifier = entry.startupWMClass.isEmpty() ? entry.desktopID : entry.startupWMClass;
        offer(
            AppExclusionEntry{identifier, entry.name.isEmpty() ? identifier : entry.name, entry.path, entry.iconName});
    }
    AppExclusionEntries::sortByName(choices);
    return choices;
}

} // namespace pastframe::DesktopApplications
