#include "settings/LoginItem.h"

#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"
#include "settings/LoginItemError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace pastframe {

namespace {

// The string-type escapes of a desktop entry value.
QString escapeString(const QString& value) {
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

QString unescapeString(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else
            out += next;
    }
    return out;
}

// Keys of the [Desktop Entry] group, values unescaped.
QHash<QString, QString> readEntry(const QString& path) {
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        keys.insert(line.left(equals).trimmed(), unescapeString(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

} // namespace

LoginItem::LoginItem() : LoginItem(Options{}) {}

LoginItem::LoginItem(Options options) : m_folder(options.autostartFolder), m_executablePath(options.executablePath) {
    if (m_folder.isEmpty())
        m_folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart");
    if (m_executablePath.isEmpty())
        m_executablePath = QCoreApplication::applicationFilePath();
}

QString LoginItem::filePath() const {
    return m_folder + QLatin1Char('/') + AppInfo::bundleIdentifier() + QLatin1String(".desktop");
}

QString LoginItem::execValue(const QString& path) {
    // Quoting every time is always allowed, and spares deciding which characters are reserved.
    QString quoted = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%'); // a literal percent, not a field code
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The string escapes apply on top of the quoting, so a literal backslash ends up as four.
    return escapeString(quoted);
}

QByteArray LoginItem::desktopEntry(const QString& executablePath) {
    const QString name = escapeString(AppInfo::displayName());
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Name=") + name + QLatin1Char('\n');
    text += QLatin1String("Exec=") + execValue(executablePath) + QLatin1Char('\n');
    text += QLatin1String("Terminal=false\n");
    text += QLatin1String("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

LoginItem::Status LoginItem::status() const {
    if (m_executablePath.isEmpty() || !QFileInfo(m_executablePath).isExecutable())
        return Status::notFound;
    if (!QFileInfo::exists(filePath()))
        return Status::notRegistered;
    const auto keys = readEntry(filePath());
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
        keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return Status::requiresApproval;
    // An entry left by a copy of the program at another place does not start this one.
    if (keys.value(QStringLiteral("Exec")) != unescapeString(execValue(m_executablePath)))
        return Status::notRegistered;
    return Status::enabled;
}

void LoginItem::registerMainApp() {
    const Status current = status();
    if (current == Status::enabled)
        return;
    if (current == Status::notFound)
        throw LoginItemError(LoginItemError::Code::executableNotFound);
    if (!QFileInfo::exists(m_folder)) {
        if (!QDir().mkpath(m_folder))
            throw LoginItemError(LoginItemError::Code::writeFailed);
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        throw LoginItemError(LoginItemError::Code::writeFailed);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(desktopEntry(m_executablePath));
    if (!file.commit())
        throw LoginItemError(LoginItemError::Code::writeFailed);
    qCInfo(AppLogger::appLifecycle()) << "Registered app as login item";
}

void LoginItem::unregisterMainApp() {
    // Any entry of ours goes, whatever it starts: it carries the program's name.
    if (!QFileInfo::exists(filePath()))
        return;
    if (!QFile::remove(filePath()))
        throw LoginItemError(LoginItemError::Code::removeFailed);
    qCInfo(AppLogger::appLifecycle()) << "Unregistered app as login item";
}

} // namespace pastframe
