#pragma once

#include "capture/xdg/DesktopEntryFiles.h"
#include "timeline/model/TimelineApplicationLocating.h"

#include <QMutex>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

namespace pastframe {

// Installed applications from the XDG .desktop files, found by the WM_CLASS class that frames
// carry as their application identifier, as DesktopEntryFiles::findByWindowClass finds them (the
// settings window's application list finds them the same way). Earlier folders win. Icons come
// from the entry's Icon= key: an absolute file, else the icon theme's folders (the given theme,
// the themes it inherits, then hicolor; largest size first), else the pixmaps folder. The generic icon is the theme's
// "application-x-executable", else a plain drawn one. Desktop files carry no application
// version, so none is reported.
class XdgApplicationLocator final : public TimelineApplicationLocating {
public:
    XdgApplicationLocator(QStringList applicationFolders, QStringList iconFolders, QString themeName);
    // $XDG_DATA_HOME and $XDG_DATA_DIRS (applications/ and icons/), ~/.icons and the pixmaps
    // folder; the theme Qt reports.
    static std::shared_ptr<XdgApplicationLocator> fromEnvironment();

    std::optional<TimelineInstalledApplication> application(const QString& bundleIdentifier) const override;
    QImage icon(const TimelineInstalledApplication& application) const override;
    QImage genericIcon() const override;

    // The icon drawn when no theme offers one.
    static QImage drawnGenericIcon();

private:
    using Entry = DesktopEntryFiles::DesktopEntry;
    void rescanIfStaleLocked() const;
    std::optional<Entry> findLocked(const QString& identifier) const;
    QImage loadThemeIcon(const QString& name) const;
    QStringList themeChain() const;

    QStringList m_applicationFolders;
    QStringList m_iconFolders;
    QString m_themeName;
    mutable QMutex m_lock;
    mutable std::vector<Entry> m_entries;
    mutable std::optional<std::chrono::steady_clock::time_point> m_scannedAt;
};

} // namespace pastframe
