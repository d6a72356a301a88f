#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace pastframe::FirefoxProfiles {

// A file as a running process sees it (through its own root: a sandboxed browser sees other files).
struct FileContents {
    enum class Status { read, missing, unreadable };
    Status status = Status::missing;
    QByteArray bytes;
};

class ProcessFiles {
public:
    virtual ~ProcessFiles() = default;
    virtual FileContents read(const QString& path) = 0;
    virtual bool isFolder(const QString& path) = 0;
};

// What is known of a running Firefox (or a browser built on it), in its own view of the files.
struct FirefoxProcess {
    // The browser, as BrowserIdentity names it: only Firefox's own profiles.ini is known.
    QString browser;
    // The paths its open descriptors name; empty when they could not be read.
    QStringList openFiles;
    QStringList arguments;
    // Empty when it could not be read.
    QHash<QString, QString> environment;
    QString workingFolder;
};

// The profile folder the process uses. Firefox holds its profile's .parentlock open (and its
// databases) while it runs, which names the folder whichever way the profile was chosen; failing
// that, the command line's --profile or -P, the profile of a restart (XRE_PROFILE_PATH), and
// Firefox's default profile in profiles.ini and installs.ini (in ~/.mozilla/firefox, or in
// $XDG_CONFIG_HOME/mozilla/firefox where ~/.mozilla does not exist). nullopt when no answer is sure.
std::optional<QString> profileInUse(const FirefoxProcess& process, ProcessFiles& files);

// Whether the profile keeps every window private: its prefs.js, then its user.js (whose settings
// Firefox applies last) set permanent private browsing. nullopt when a file that exists cannot be read.
std::optional<bool> keepsEveryWindowPrivate(const QString& profile, ProcessFiles& files);

} // namespace pastframe::FirefoxProfiles
