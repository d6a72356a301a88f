#pragma once

#include "capture/xdg/DesktopEntryFiles.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace pastframe {

// Application names from the installed .desktop files, found by the WM_CLASS class of a window
// as DesktopEntryFiles::findByWindowClass finds them. Files in earlier folders win, as in the XDG
// search order.
class DesktopEntryIndex {
public:
    explicit DesktopEntryIndex(QStringList applicationFolders, QString localeName = {});
    // $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's applications folder.
    static DesktopEntryIndex fromEnvironment();

    std::optional<QString> applicationName(const QString& windowClass);

private:
    void rescanIfStale();

    QStringList m_folders;
    QString m_localeName;
    std::vector<DesktopEntryFiles::DesktopEntry> m_entries;
    std::optional<std::chrono::steady_clock::time_point> m_scannedAt;
};

} // namespace pastframe
