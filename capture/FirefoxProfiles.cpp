#include "capture/FirefoxProfiles.h"

#include "capture/FirefoxPrefs.h"

#include <QSet>
#include <vector>

namespace pastframe::FirefoxProfiles {

namespace {

QString folderOf(const QString& path) {
    return path.section(u'/', 0, -2);
}

QString fileNameOf(const QString& path) {
    return path.section(u'/', -1);
}

// The one folder holding an open file of one of these names; nullopt when none does or several do.
std::optional<QString> onlyFolderWith(const QStringList& openFiles, const QSet<QString>& names) {
    QSet<QString> folders;
    for (const QString& path : openFiles)
        if (path.startsWith(u'/') && names.contains(fileNameOf(path)))
            folders.insert(folderOf(path));
    return folders.size() == 1 ? std::optional<QString>(*folders.begin()) : std::nullopt;
}

QString absolute(const QString& path, const QString& base) {
    if (path.startsWith(u'/'))
        return path;
    return base.isEmpty() ? QString() : base + u'/' + path;
}

// What the command line names: a profile folder or a profile by name, as Firefox reads its
// options (one or two dashes, any letter case, the value as the next argument or after "=").
struct CommandLineProfile {
    std::optional<QString> folder;
    std::optional<QString> name;
    bool chosenAtStart = false; // -P without a name, or --ProfileManager: the user picks one
};

CommandLineProfile commandLineProfile(const QStringList& arguments) {
    CommandLineProfile result;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString option = arguments[i];
        if (!option.startsWith(u'-'))
            continue;
        option.remove(0, option.startsWith(QLatin1String("--")) ? 2 : 1);
        std::optional<QString> value;
        if (const qsizetype equals = option.indexOf(u'='); equals > 0) {
            value = option.mid(equals + 1);
            option.truncate(equals);
        } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(u'-')) {
            value = arguments[i + 1];
        }
        option = option.toLower();
        if (option == QLatin1String("profile") && value)
            result.folder = value;
        else if (option == QLatin1String("p") && value)
            result.name = value;
        else if (option == QLatin1String("p") || option == QLatin1String("profilemanager"))
            result.chosenAtStart = true;
    }
    return result;
}

// An ini file's sections in order, each with its keys.
struct IniSection {
    QString name;
    QHash<QString, QString> values;
};

std::vector<IniSection> parseIni(const QByteArray& bytes) {
    std::vector<IniSection> sections;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections.push_back({line.mid(1, line.size() - 2), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && !sections.empty())
            sections.back().values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return sections;
}

// Firefox's own profiles folder: ~/.mozilla/firefox while ~/.mozilla exists, else under
// $XDG_CONFIG_HOME. Browsers built on Firefox keep theirs elsewhere, each in its own way.
std::optional<QString> profilesFolder(const FirefoxProcess& process, ProcessFiles& files) {
    if (process.browser != QLatin1String("firefox") && process.browser != QLatin1String("firefox-esr"))
        return std::nullopt;
    const QString home = process.environment.value(QStringLiteral("HOME"));
    if (!home.startsWith(u'/'))
        return std::nullopt;
    if (files.isFolder(home + QStringLiteral("/.mozilla")))
        return home + QStringLiteral("/.mozilla/firefox");
    QString config = process.environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (!config.startsWith(u'/'))
        config = home + QStringLiteral("/.config");
    return config + QStringLiteral("/mozilla/firefox");
}

std::optional<std::vector<IniSection>> readIni(ProcessFiles& files, const QString& path) {
    const FileContents contents = files.read(path);
    if (contents.status == FileContents::Status::unreadable)
        return std::nullopt;
    return parseIni(contents.bytes);
}

QString profilePath(const IniSection& profile, const QString& root) {
    const QString path = profile.values.value(QStringLiteral("Path"));
    if (path.isEmpty())
        return {};
    return profile.values.value(QStringLiteral("IsRelative")) == QLatin1String("1") ? root + u'/' + path : path;
}

// The profile named so in profiles.ini, or the default one. Since each installation of Firefox has
// a default of its own (by a hash of its folder), a default is taken only when one installation is
// recorded, else from the older single default.
std::optional<QString> profileFromIni(const QString& root, const std::optional<QString>& name, ProcessFiles& files) {
    const std::optional<std::vector<IniSection>> profiles = readIni(files, root + QStringLiteral("/profiles.ini"));
    if (!profiles)
        return std::nullopt;
    std::vector<const IniSection*> listed;
    QStringList installDefaults;
    for (const IniSection& section : *profiles) {
        if (section.name.startsWith(QLatin1String("Profile")))
            listed.push_back(&section);
        else if (section.name.startsWith(QLatin1String("Install")))
            installDefaults.append(section.values.value(QStringLiteral("Default")));
    }
    const auto only = [&](const std::vector<const IniSection*>& sections) -> std::optional<QString> {
        if (sections.size() != 1)
            return std::nullopt;
        const QString path = profilePath(*sections.front(), root);
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    if (name) {
        std::vector<const IniSection*> named;
        for (const IniSection* profile : listed)
            if (profile->values.value(QStringLiteral("Name")) == *name)
                named.push_back(profile);
        return only(named);
    }
    if (installDefaults.isEmpty()) {
        const std::optional<std::vector<IniSection>> installs = readIni(files, root + QStringLiteral("/installs.ini"));
        if (!installs)
            return std::nullopt;
        for (const IniSection& section : *installs)
            installDefaults.append(section.values.value(QStringLiteral("Default")));
    }
    if (installDefaults.size() == 1) {
        const QString path = absolute(installDefaults.front(), root);
        return installDefaults.front().isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
    if (!installDefaults.isEmpty())
        return std::nullopt;
    std::vector<const IniSection*> defaults;
    for (const IniSection* profile : listed)
        if (profile->values.value(QStringLiteral("Default")) == QLatin1String("1"))
            defaults.push_back(profile);
    return defaults.empty() ? only(listed) : only(defaults);
}

} // namespace

std::optional<QString> profileInUse(const FirefoxProcess& process, ProcessFiles& files) {
    const QSet<QString> lock = {QStringLiteral(".parentlock")};
    if (const std::optional<QString> locked = onlyFolderWith(process.openFiles, lock))
        return locked;
    // Several profiles locked by one process: none of them is sure.
    for (const QString& path : process.openFiles)
        if (fileNameOf(path) == QLatin1String(".parentlock"))
            return std::nullopt;
    // On a file system without locks Firefox holds only its databases open.
    static const QSet<QString> kProfileFiles = {
        QStringLiteral("places.sqlite"), QStringLiteral("cookies.sqlite"),     QStringLiteral("cert9.db"),
        QStringLiteral("key4.db"),       QStringLiteral("permissions.sqlite"), QStringLiteral("favicons.sqlite"),
    };
    if (const std::optional<QString> databases = onlyFolderWith(process.openFiles, kProfileFiles))
        return databases;

    const CommandLineProfile commandLine = commandLineProfile(process.arguments);
    if (commandLine.folder) {
        const QString folder = absolute(*commandLine.folder, process.workingFolder);
        return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    }
    const QString restarted = process.environment.value(QStringLiteral("XRE_PROFILE_PATH"));
    if (restarted.startsWith(u'/'))
        return restarted;
    if (commandLine.chosenAtStart)
        return std::nullopt;
    const std::optional<QString> root = profilesFolder(process, files);
    if (!root)
        return std::nullopt;
    return profileFromIni(*root, commandLine.name, files);
}

std::optional<bool> keepsEveryWindowPrivate(const QString& profile, ProcessFiles& files) {
    using FirefoxPrefs::Setting;
    Setting setting = Setting::unset;
    // user.js is applied after prefs.js: what it sets wins.
    for (const QString& name : {QStringLiteral("/prefs.js"), QStringLiteral("/user.js")}) {
        const FileContents contents = files.read(profile + name);
        if (contents.status == FileContents::Status::unreadable)
            return std::nullopt;
        if (contents.status == FileContents::Status::missing)
            continue;
        const Setting inFile = FirefoxPrefs::booleanSetting(contents.bytes, FirefoxPrefs::kPermanentPrivateBrowsing);
        if (inFile != Setting::unset)
            setting = inFile;
    }
    switch (setting) {
    case Setting::unset:
    case Setting::off:
        return false;
    case Setting::on:
        return true;
    case Setting::unclear:
        break;
    }
    return std::nullopt;
}

} // namespace pastframe::FirefoxProfiles
