#include "capture/xdg/DesktopEntryFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

namespace pastframe::DesktopEntryFiles {

QStringList dataFolders() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{dataHome};
    folders += dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return folders;
}

QStringList applicationFolders() {
    QStringList folders;
    for (const QString& folder : dataFolders())
        folders << folder + QStringLiteral("/applications");
    return folders;
}

QStringList currentDesktops() {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

namespace {

// A value of type string(s): separated by semicolons, a trailing one optional, "\;" standing for
// a semicolon inside a value.
QStringList stringList(const QString& value) {
    QStringList values;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value[i + 1] == QLatin1Char(';')) {
            current += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            values << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        values << current;
    values.removeAll(QString());
    return values;
}

} // namespace

std::optional<DesktopEntry> read(const QString& path, const QString& desktopID, const QString& localeName) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    DesktopEntry entry;
    entry.desktopID = desktopID;
    entry.path = path;
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    QString localizedName, languageName;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (!localeName.isEmpty() && key == QStringLiteral("Name[%1]").arg(localeName))
            localizedName = value;
        else if (!language.isEmpty() && key == QStringLiteral("Name[%1]").arg(language))
            languageName = value;
        else if (key == QLatin1String("Type"))
            entry.type = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
        else if (key == QLatin1String("Icon"))
            entry.iconName = value;
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = value == QLatin1String("true");
        else if (key == QLatin1String("OnlyShowIn"))
            entry.onlyShowIn = stringList(value);
        else if (key == QLatin1String("NotShowIn"))
            entry.notShowIn = stringList(value);
        else if (key == QLatin1String("Categories"))
            entry.categories = stringList(value);
    }
    if (!localizedName.isEmpty())
        entry.name = localizedName;
    else if (!languageName.isEmpty())
        entry.name = languageName;
    return entry;
}

void forEachEntry(const QStringList& applicationFolders, const QString& localeName,
                  const std::function<void(const DesktopEntry&)>& visit) {
    QSet<QString> seenIDs;
    for (const QString& folder : applicationFolders) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths << it.next();
        paths.sort(); // the directory's own order is arbitrary
        for (const QString& path : paths) {
            QString id = QDir(folder).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIDs.contains(id))
                continue;
            seenIDs.insert(id);
            if (const std::optional<DesktopEntry> entry = read(path, id, localeName))
                visit(*entry);
        }
    }
}

bool isShownIn(const DesktopEntry& entry, const QStringList& currentDesktops) {
    for (const QString& desktop : currentDesktops) {
        if (entry.onlyShowIn && entry.onlyShowIn->contains(desktop))
            return true;
        if (entry.notShowIn.contains(desktop))
            return false;
    }
    return !entry.onlyShowIn;
}

WindowClassMatch matchWindowClass(const DesktopEntry& entry, const QString& windowClass) {
    if (windowClass.isEmpty())
        return WindowClassMatch::none;
    if (!entry.startupWMClass.isEmpty()) {
        if (entry.startupWMClass == windowClass)
            return WindowClassMatch::startupWMClass;
        return entry.startupWMClass.compare(windowClass, Qt::CaseInsensitive) == 0
                   ? WindowClassMatch::startupWMClassIgnoringCase
                   : WindowClassMatch::none;
    }
    if (entry.desktopID.compare(windowClass, Qt::CaseInsensitive) == 0 ||
        entry.desktopID.section(QLatin1Char('.'), -1).compare(windowClass, Qt::CaseInsensitive) == 0)
        return WindowClassMatch::desktopID;
    return WindowClassMatch::none;
}

const DesktopEntry* findByWindowClass(const std::vector<DesktopEntry>& entries, const QString& windowClass) {
    const DesktopEntry* best = nullptr;
    WindowClassMatch bestMatch = WindowClassMatch::none;
    for (const DesktopEntry& entry : entries) {
        const WindowClassMatch match = matchWindowClass(entry, windowClass);
        if (match > bestMatch) {
            best = &entry;
            bestMatch = match;
        }
    }
    return best;
}

} // namespace pastframe::DesktopEntryFiles
