#include "capture/procfs/ProcBrowserProcesses.h"

#include "capture/BrowserIdentity.h"
#include "capture/FirefoxProfiles.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pastframe::procfs {

namespace {

// Preference files of this size are not a profile's.
constexpr qint64 kLargestFile = 32 * 1024 * 1024;
// Processes remembered at once: far more than a desktop has windows of.
constexpr size_t kRemembered = 256;

struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : value(descriptor) {}
    ~FileDescriptor() {
        if (value >= 0)
            ::close(value);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int value;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// A link's target; empty when it cannot be read.
QString linkTarget(const QString& path) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.toLocal8Bit().constData(), buffer, sizeof(buffer));
    if (length <= 0 || size_t(length) >= sizeof(buffer))
        return {};
    return QString::fromLocal8Bit(buffer, qsizetype(length));
}

// A whole file, or why not: missing (no such file, or a folder on the way is none) or unreadable.
FirefoxProfiles::FileContents readWhole(const QString& path) {
    using FirefoxProfiles::FileContents;
    FileDescriptor file(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileContents::Status::missing : FileContents::Status::unreadable,
                {}};
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.value, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 || bytes.size() + count > kLargestFile)
            return {FileContents::Status::unreadable, {}};
        if (count == 0)
            return {FileContents::Status::read, bytes};
        bytes.append(buffer, qsizetype(count));
    }
}

// The process's start time in clock ticks since boot (field 22 of /proc/PID/stat), which tells a
// process from a later one with the same id.
std::optional<uint64_t> startTimeOf(const QString& process) {
    const FirefoxProfiles::FileContents stat = readWhole(process + QStringLiteral("/stat"));
    // The command name in parentheses may hold anything, spaces and parentheses too.
    const qsizetype afterName = stat.bytes.lastIndexOf(')');
    if (stat.status != FirefoxProfiles::FileContents::Status::read || afterName < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.bytes.mid(afterName + 1).simplified().split(' ');
    // After the name: state (field 3) onwards.
    constexpr int kStartTimeField = 22 - 3;
    bool ok = false;
    const uint64_t startTime = fields.size() > kStartTimeField ? fields[kStartTimeField].toULongLong(&ok) : 0;
    return ok ? std::optional<uint64_t>(startTime) : std::nullopt;
}

QStringList nulSeparated(const QByteArray& bytes) {
    QStringList parts;
    for (const QByteArray& part : bytes.split('\0'))
        if (!part.isEmpty())
            parts.append(QString::fromLocal8Bit(part));
    return parts;
}

// Whether the process holds a file of that name open for writing; nullopt when its descriptors
// cannot be listed.
std::optional<bool> holdsOpenForWriting(const QString& process, const QString& fileName) {
    const QString descriptorFolder = process + QStringLiteral("/fd");
    std::unique_ptr<DIR, DirectoryCloser> folder{::opendir(descriptorFolder.toLocal8Bit().constData())};
    if (!folder)
        return std::nullopt;
    while (const dirent* item = ::readdir(folder.get())) {
        if (item->d_name[0] == '.')
            continue;
        const QString descriptor = QString::fromLatin1(item->d_name);
        if (linkTarget(descriptorFolder + u'/' + descriptor).section(u'/', -1) != fileName)
            continue;
        // "flags:\t02100002": the flags it was opened with, in octal.
        const FirefoxProfiles::FileContents info = readWhole(process + QStringLiteral("/fdinfo/") + descriptor);
        for (const QByteArray& line : info.bytes.split('\n')) {
            if (!line.startsWith("flags:"))
                continue;
            bool ok = false;
            const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok && (flags & O_ACCMODE) != O_RDONLY)
                return true;
        }
    }
    return false;
}

// The process's files as it sees them: through its own root, which differs in a sandbox.
class RootedFiles final : public FirefoxProfiles::ProcessFiles {
public:
    explicit RootedFiles(QString root) : m_root(std::move(root)) {}
    FirefoxProfiles::FileContents read(const QString& path) override { return readWhole(m_root + path); }
    bool isFolder(const QString& path) override {
        struct stat status {};
        return ::stat((m_root + path).toLocal8Bit().constData(), &status) == 0 && S_ISDIR(status.st_mode);
    }

private:
    QString m_root;
};

} // namespace

ProcBrowserProcesses::ProcBrowserProcesses(QString procRoot) : m_procRoot(std::move(procRoot)) {}

std::optional<BrowserProcess> ProcBrowserProcesses::browserProcess(int64_t processID) {
    std::lock_guard lock(m_mutex);
    Entry* const found = entryOf(processID);
    if (!found || !found->browser)
        return std::nullopt;
    Entry& entry = *found;
    const QString process = m_procRoot + u'/' + QString::number(processID);
    if (BrowserIdentity::browserFamily(entry.browser) == BrowserIdentity::BrowserFamily::firefox) {
        if (entry.profile && linkTarget(entry.lockDescriptor) != entry.lockTarget) {
            entry.profile.reset();
            entry.prefsRead = false;
        }
        if (!entry.profile)
            findProfile(process, entry);
        readPreferences(process, entry);
    } else if (const std::optional<QString> history = BrowserProcessRules::historyDatabaseOf(*entry.browser)) {
        readPrivateMode(process, entry, *history);
    }
    return BrowserProcess{*entry.browser, entry.privateProfile};
}

bool ProcBrowserProcesses::runsDesktopPortal(int64_t processID) {
    std::lock_guard lock(m_mutex);
    const Entry* entry = entryOf(processID);
    return entry && entry->desktopPortal;
}

ProcBrowserProcesses::Entry* ProcBrowserProcesses::entryOf(int64_t processID) {
    if (processID <= 0)
        return nullptr;
    const QString process = m_procRoot + u'/' + QString::number(processID);
    const std::optional<uint64_t> startTime = startTimeOf(process);
    const QString executable = startTime ? linkTarget(process + QStringLiteral("/exe")) : QString();
    if (executable.isEmpty()) {
        m_entries.erase(processID);
        return nullptr;
    }
    auto found = m_entries.find(processID);
    // A process that ran another program meanwhile (exec) is asked about afresh.
    if (found == m_entries.end() || found->second.startTime != *startTime || found->second.executable != executable) {
        if (found == m_entries.end() && m_entries.size() >= kRemembered)
            forgetLeastUsed();
        Entry fresh;
        fresh.startTime = *startTime;
        fresh.executable = executable;
        fresh.browser = BrowserIdentity::browserOfExecutable(executable);
        fresh.desktopPortal = BrowserProcessRules::isDesktopPortalProgram(executable);
        found = m_entries.insert_or_assign(processID, std::move(fresh)).first;
    }
    found->second.lastUse = ++m_uses;
    return &found->second;
}

void ProcBrowserProcesses::readPrivateMode(const QString& process, Entry& entry, const QString& historyDatabase) {
    if (!entry.argumentsRead) {
        const FirefoxProfiles::FileContents arguments = readWhole(process + QStringLiteral("/cmdline"));
        entry.privateByArguments =
            BrowserProcessRules::argumentsStartPrivateWindows(*entry.browser, nulSeparated(arguments.bytes));
        entry.argumentsRead = true;
    }
    if (entry.privateByArguments) {
        entry.privateProfile = true;
        return;
    }
    // A process that records history opens its database as it starts, and keeps it open.
    if (!entry.recordsHistory) {
        const std::optional<bool> writing = holdsOpenForWriting(process, historyDatabase);
        entry.recordsHistory = writing.value_or(false);
        entry.privateProfile = writing ? std::optional<bool>(!*writing) : std::nullopt;
    }
}

void ProcBrowserProcesses::findProfile(const QString& process, Entry& entry) {
    FirefoxProfiles::FirefoxProcess firefox;
    firefox.browser = *entry.browser;
    std::vector<std::pair<QString, QString>> descriptors;
    const QString descriptorFolder = process + QStringLiteral("/fd");
    if (std::unique_ptr<DIR, DirectoryCloser> folder{::opendir(descriptorFolder.toLocal8Bit().constData())}) {
        while (const dirent* item = ::readdir(folder.get())) {
            if (item->d_name[0] == '.')
                continue;
            const QString descriptor = descriptorFolder + u'/' + QString::fromLatin1(item->d_name);
            QString target = linkTarget(descriptor);
            if (target.startsWith(u'/') && !target.endsWith(QLatin1String(" (deleted)"))) {
                firefox.openFiles.append(target);
                descriptors.emplace_back(descriptor, std::move(target));
            }
        }
    }
    const FirefoxProfiles::FileContents arguments = readWhole(process + QStringLiteral("/cmdline"));
    firefox.arguments = nulSeparated(arguments.bytes);
    const FirefoxProfiles::FileContents environment = readWhole(process + QStringLiteral("/environ"));
    for (const QString& variable : nulSeparated(environment.bytes)) {
        const qsizetype equals = variable.indexOf(u'=');
        const QString name = variable.left(equals);
        if (equals > 0 && (name == QLatin1String("HOME") || name == QLatin1String("XDG_CONFIG_HOME") ||
                           name == QLatin1String("XRE_PROFILE_PATH")))
            firefox.environment.insert(name, variable.mid(equals + 1));
    }
    firefox.workingFolder = linkTarget(process + QStringLiteral("/cwd"));

    RootedFiles files(process + QStringLiteral("/root"));
    entry.profile = FirefoxProfiles::profileInUse(firefox, files);
    entry.lockDescriptor.clear();
    entry.lockTarget.clear();
    if (!entry.profile)
        return;
    const QString lock = *entry.profile + QStringLiteral("/.parentlock");
    for (const auto& [descriptor, target] : descriptors)
        if (target == lock) {
            entry.lockDescriptor = descriptor;
            entry.lockTarget = target;
        }
}

void ProcBrowserProcesses::readPreferences(const QString& process, Entry& entry) {
    if (!entry.profile) {
        entry.privateProfile.reset();
        return;
    }
    const QString root = process + QStringLiteral("/root");
    const FileStamp prefs = stampOf(root + *entry.profile + QStringLiteral("/prefs.js"));
    const FileStamp user = stampOf(root + *entry.profile + QStringLiteral("/user.js"));
    if (entry.prefsRead && prefs == entry.prefs && user == entry.user)
        return;
    RootedFiles files(root);
    entry.privateProfile = FirefoxProfiles::keepsEveryWindowPrivate(*entry.profile, files);
    entry.prefs = prefs;
    entry.user = user;
    entry.prefsRead = true;
}

ProcBrowserProcesses::FileStamp ProcBrowserProcesses::stampOf(const QString& path) const {
    struct stat status {};
    if (::stat(path.toLocal8Bit().constData(), &status) != 0)
        return {};
    return {true, uint64_t(status.st_dev), uint64_t(status.st_ino), int64_t(status.st_size),
            int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

void ProcBrowserProcesses::forgetLeastUsed() {
    const auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
        return a.second.lastUse < b.second.lastUse;
    });
    if (oldest != m_entries.end())
        m_entries.erase(oldest);
}

} // namespace pastframe::procfs
