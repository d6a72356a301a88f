#pragma once

#include "capture/BrowserProcesses.h"

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace pastframe::procfs {

// Which processes run a browser, or the desktop portal's backend, by their program (/proc/PID/exe),
// and for Firefox and the browsers built on it whether the profile in use keeps every window
// private: the profile the process holds open (/proc/PID/fd), its preference files read as the
// process sees them (/proc/PID/root), so that a sandboxed browser's profile is read and not a
// same-named folder outside.
//
// For GNOME Web and Falkon, whether the process records history: whether its command line asks for
// private windows (read once), and whether it holds its history database open for writing
// (/proc/PID/fd and fdinfo), looked for again at every question until it does, which it goes on
// doing for as long as it runs.
//
// Each process is read once and remembered by its start time, since process ids are reused; later
// questions cost a read of /proc/PID/stat and of the program's link, and for Firefox a look at
// the profile's lock and at the preference files' times: a preference file that changed is read
// again, and a profile lock that moved sends the process through the search again (Firefox restarts
// itself in the same process, for instance when the user switches permanent private browsing).
class ProcBrowserProcesses final : public BrowserProcesses {
public:
    // `procRoot` is where the processes are listed: /proc but in tests.
    explicit ProcBrowserProcesses(QString procRoot = QStringLiteral("/proc"));

    std::optional<BrowserProcess> browserProcess(int64_t processID) override;
    bool runsDesktopPortal(int64_t processID) override;

private:
    // What identifies a version of a file: a rewritten one has another inode or time.
    struct FileStamp {
        bool exists = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    struct Entry {
        uint64_t startTime = 0;
        QString executable;
        std::optional<QString> browser;
        bool desktopPortal = false;
        std::optional<QString> profile;
        // The descriptor (its /proc path) that names the profile's lock, and what it named.
        QString lockDescriptor;
        QString lockTarget;
        FileStamp prefs;
        FileStamp user;
        bool prefsRead = false;
        std::optional<bool> privateProfile;
        // GNOME Web and Falkon.
        bool argumentsRead = false;
        bool privateByArguments = false;
        bool recordsHistory = false;
        uint64_t lastUse = 0;
    };

    // The process's entry, made afresh for a process not seen before; nullptr when it cannot be
    // read. Called with the mutex held.
    Entry* entryOf(int64_t processID);
    void findProfile(const QString& process, Entry& entry);
    void readPrivateMode(const QString& process, Entry& entry, const QString& historyDatabase);
    void readPreferences(const QString& process, Entry& entry);
    FileStamp stampOf(const QString& path) const;
    void forgetLeastUsed();

    const QString m_procRoot;
    std::mutex m_mutex;
    std::unordered_map<int64_t, Entry> m_entries;
    uint64_t m_uses = 0;
};

} // namespace pastframe::procfs
