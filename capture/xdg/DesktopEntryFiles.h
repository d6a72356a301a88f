#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace pastframe::DesktopEntryFiles {

// The [Desktop Entry] group of one .desktop file, with the name in the user's language.
struct DesktopEntry {
    QString desktopID;
    QString path;
    QString name;
    QString type;
    QString startupWMClass;
    QString iconName;
    bool hidden = false;
    bool noDisplay = false;
};

// $XDG_DATA_HOME, then each $XDG_DATA_DIRS entry, with their defaults.
QStringList dataFolders();
// The applications folder of each data folder, in the same order.
QStringList applicationFolders();

// Nothing when the file cannot be read. Name[ll_CC] wins over Name[ll], which wins over Name.
std::optional<DesktopEntry> read(const QString& path, const QString& desktopID, const QString& localeName);

// Every .desktop file of the folders once per desktop id (applications/kde/foo.desktop is
// kde-foo): a file in an earlier folder hides later ones with its id, even when it is hidden itself.
void forEachEntry(const QStringList& applicationFolders, const QString& localeName,
                  const std::function<void(const DesktopEntry&)>& visit);

// How well an entry names the application whose windows carry the WM_CLASS class `windowClass`,
// from no match to the best: its desktop id, or the id's last dotted part, equal ignoring case
// (only for an entry that names no StartupWMClass); its StartupWMClass equal ignoring case; its
// StartupWMClass as written. Classes and StartupWMClass values differ in case in the wild
// (Chromium's windows say "Chromium", its entry "chromium").
enum class WindowClassMatch { none, desktopID, startupWMClassIgnoringCase, startupWMClass };
WindowClassMatch matchWindowClass(const DesktopEntry& entry, const QString& windowClass);

// The entry that names the class's application best, the earliest of equally good ones (so the
// XDG order decides); null when none does.
const DesktopEntry* findByWindowClass(const std::vector<DesktopEntry>& entries, const QString& windowClass);

} // namespace pastframe::DesktopEntryFiles
