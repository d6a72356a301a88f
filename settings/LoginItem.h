#pragma once

#include <QString>

namespace pastframe {

// The program's entry in the desktop's autostart folder ($XDG_CONFIG_HOME/autostart): the
// Linux login item. The file itself is the only state; nothing else is stored.
class LoginItem {
public:
    enum class Status {
        notRegistered,    // no entry
        enabled,          // an entry that starts this executable
        requiresApproval, // an entry switched off in the desktop's startup settings (Hidden=true)
        notFound,         // the running executable cannot be found, so no entry can name it
    };

    struct Options {
        QString autostartFolder; // empty: $XDG_CONFIG_HOME/autostart
        QString executablePath;  // empty: the running binary
    };

    LoginItem();
    explicit LoginItem(Options options);

    Status status() const;
    QString filePath() const;
    QString executablePath() const { return m_executablePath; }

    // Both throw LoginItemError; each returns without touching the file when there is nothing to do.
    void registerMainApp();
    void unregisterMainApp();

    // The entry's text for an executable.
    static QByteArray desktopEntry(const QString& executablePath);
    // The Exec= value that runs exactly `path`, quoted as desktop entry files require.
    static QString execValue(const QString& path);

private:
    QString m_folder;
    QString m_executablePath;
};

} // namespace pastframe
