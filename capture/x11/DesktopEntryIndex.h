#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace pastframe {

// Application names from the installed .desktop files, found by the WM_CLASS class of a window:
// a file whose StartupWMClass equals the class, else one whose desktop id (or the last dotted part
// of it) equals the class ignoring case. Files in earlier folders win, as in the XDG search order.
class DesktopEntryIndex {
public:
    explicit DesktopEntryIndex(QStringList applicationFolders, QString localeName = {});
    // $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications folder.
    static DesktopEntryIndex fromEnvironment();

    std::optional<QString> applicationName(const QString& windowClass);

private:
    struct Entry {
        QString desktopID;
        QString name;
        QString startupWMClass;
    };
    void rescanIfStale();

    QStringList m_folders;
    QString m_localeName;
    std::vector<Entry> m_entries;
    std::optional<std::chrono::steady_clock::time_point> m_scannedAt;
};

} // namespace pastframe
