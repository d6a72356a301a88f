#include "app/FormerShellSettings.h"

#include "app/ShellEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace pastframe::FormerShellSettings {

QString standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tovermil.com/Pastframe.conf");
}

void moveInto(ShellEngine& engine, const QString& path) {
    if (!QFileInfo::exists(path))
        return;
    {
        const QSettings former(path, QSettings::IniFormat);
        const QString tab = former.value(QStringLiteral("settings.selectedTab")).toString();
        if (!tab.isEmpty())
            engine.selectSettingsTab(tab);
        const QString skipped = former.value(QStringLiteral("updater.skippedVersion")).toString();
        if (!skipped.isEmpty() && engine.skippedUpdateVersion().isEmpty())
            engine.setSkippedUpdateVersion(skipped);
    }
    QFile::remove(path);
    // Only when empty: another program of the same maker may keep its settings there.
    QDir().rmdir(QFileInfo(path).absolutePath());
}

} // namespace pastframe::FormerShellSettings
