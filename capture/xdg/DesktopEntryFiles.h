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
    // The string lists, each value unescaped. An OnlyShowIn key with no value still limits the
    // entry (to no desktop at all).
    std::optional<QStringList> onlyShowIn;
    QStringList notShowIn;
    QStringList categories;
};

// $XDG_DATA_HOME, then each $XDG_DATA_DIRS entry, with their defaults.
QStringList dataFolders();
// The applications folder of each data folder, in the same order.
QStringList applicationFolders();
// The names of the running desktop, most specific first ($XDG_CURRENT_DESKTOP, split at colons);
// empty when it is not set.
QStringList currentDesktops();

// Nothing when the file cannot be read. Name[ll_CC] wins over Name[ll], which wins over Name.
std::optional<DesktopEntry> read(const QString& path, const QString& desktopID, const QString& localeName);

// Every .desktop file of the folders once per desktop id (applications/kde/foo.desktop is
// kde-foo): a file in an earlier folder hides later ones with its id, even when it is hidden itself.
void forEachEntry(const QStringList& applicationFolders, const QString& localeName,
                  const std::function<void(const DesktopEntry&)>& visit);

// Whether the menus of the desktop named `currentDesktops` show the entry, as OnlyShowIn and
// NotShowIn decide: the first of the desktop's names that either list holds decides (OnlyShowIn
// shows, NotShowIn hides); when neither holds any, an entry with OnlyShowIn is not shown (also
// when no desktop is known) and any other is. Names compare case-sensitively.
bool isShownIn(const DesktopEntry& entry, const QStringList& currentDesktops);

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
