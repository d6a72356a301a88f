#include "capture/x11/DesktopEntryIndex.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QSet>

namespace pastframe {

namespace {
// Newly installed applications are picked up on a miss, at most this often.
constexpr std::chrono::seconds kRescanInterval{60};
} // namespace

DesktopEntryIndex::DesktopEntryIndex(QStringList applicationFolders, QString localeName)
    : m_folders(std::move(applicationFolders)), m_localeName(std::move(localeName)) {}

DesktopEntryIndex DesktopEntryIndex::fromEnvironment() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders{dataHome + QStringLiteral("/applications")};
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    return DesktopEntryIndex(folders, QLocale::system().name());
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::readEntry(const QString& path, const QString& desktopID,
                                                                     const QString& localeName) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Entry entry;
    entry.desktopID = desktopID;
    QString localizedName, languageName;
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    bool inMainGroup = false;
    bool hidden = false;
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
            entry.name = value;
        else if (!localeName.isEmpty() && key == QStringLiteral("Name[%1]").arg(localeName))
            localizedName = value;
        else if (!language.isEmpty() && key == QStringLiteral("Name[%1]").arg(language))
            languageName = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
        else if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            hidden = true;
    }
    if (!localizedName.isEmpty())
        entry.name = localizedName;
    else if (!languageName.isEmpty())
        entry.name = languageName;
    if (hidden || entry.name.isEmpty())
        return std::nullopt;
    return entry;
}

void DesktopEntryIndex::rescanIfStale() {
    const auto now = std::chrono::steady_clock::now();
    if (m_scannedAt && now - *m_scannedAt < kRescanInterval)
        return;
    m_scannedAt = now;
    m_entries.clear();
    QSet<QString> seen;
    for (const QString& folder : m_folders) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The desktop id of applications/kde/foo.desktop is kde-foo.desktop.
            QString id = QDir(folder).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (auto entry = readEntry(path, id, m_localeName))
                m_entries.push_back(std::move(*entry));
        }
    }
}

std::optional<QString> DesktopEntryIndex::applicationName(const QString& windowClass) {
    if (windowClass.isEmpty())
        return std::nullopt;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // A miss may be an application installed since the last scan.
            const auto before = m_scannedAt;
            rescanIfStale();
            if (before == m_scannedAt)
                break;
        } else if (!m_scannedAt) {
            rescanIfStale();
        }
        for (const Entry& entry : m_entries)
            if (entry.startupWMClass == windowClass)
                return entry.name;
        for (const Entry& entry : m_entries)
            if (entry.startupWMClass.isEmpty() &&
                (entry.desktopID.compare(windowClass, Qt::CaseInsensitive) == 0 ||
                 entry.desktopID.section(QLatin1Char('.'), -1).compare(windowClass, Qt::CaseInsensitive) == 0))
                return entry.name;
    }
    return std::nullopt;
}

} // namespace pastframe
