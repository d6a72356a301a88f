#include "settings/xdg/DesktopApplications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <optional>

namespace pastframe::DesktopApplications {

namespace {

bool isTrue(const QString& value) {
    return value == QLatin1String("true");
}

std::optional<AppExclusionEntry> readEntry(const QString& path, const QString& desktopID, const QString& localeName) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    QString name, localizedName, languageName, type, startupWMClass, icon;
    bool hidden = false;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Name"))
            name = value;
        else if (!localeName.isEmpty() && key == QStringLiteral("Name[%1]").arg(localeName))
            localizedName = value;
        else if (!language.isEmpty() && key == QStringLiteral("Name[%1]").arg(language))
            languageName = value;
        else if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("StartupWMClass"))
            startupWMClass = value;
        else if (key == QLatin1String("Icon"))
            icon = value;
        else if ((key == QLatin1String("NoDisplay") || key == QLatin1String("Hidden")) && isTrue(value))
            hidden = true;
    }
    if (hidden || type != QLatin1String("Application"))
        return std::nullopt;
    if (!localizedName.isEmpty())
        name = localizedName;
    else if (!languageName.isEmpty())
        name = languageName;
    const QString identifier = startupWMClass.isEmpty() ? desktopID : startupWMClass;
    if (name.isEmpty())
        name = identifier;
    if (!AppExclusionEntries::isSelectableApplication(identifier, name))
        return std::nullopt;
    return AppExclusionEntry{identifier, name, path, icon};
}

} // namespace

QStringList applicationFoldersFromEnvironment() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{dataHome + QStringLiteral("/applications")};
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    return folders;
}

std::vector<AppExclusionEntry> installedApplications(const QStringList& folders, const QString& localeName) {
    std::vector<AppExclusionEntry> entries;
    QSet<QString> seenIDs;
    for (const QString& folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths << it.next();
        paths.sort(); // the directory's own order is arbitrary
        for (const QString& path : paths) {
            QString id = QDir(folder).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // An id already seen in an earlier folder hides this file, even when that one was hidden.
            if (seenIDs.contains(id))
                continue;
            seenIDs.insert(id);
            if (auto entry = readEntry(path, id, localeName))
                entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

} // namespace pastframe::DesktopApplications
