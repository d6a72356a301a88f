// The processes are a /proc of the test's making: a folder per process with its stat line, the links
// of its program, descriptors, working folder and root, and its command line and environment.
#include "capture/procfs/ProcBrowserProcesses.h"

#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace pastframe {

void PrintTo(const BrowserProcess& process, std::ostream* out) {
    *out << qPrintable(process.browser) << ", private "
         << (process.privateProfile ? (*process.privateProfile ? "yes" : "no") : "unknown");
}

} // namespace pastframe

namespace {

const QByteArray kPrivate = "user_pref(\"browser.privatebrowsing.autostart\", true);\n";
const QByteArray kRecording = "user_pref(\"browser.privatebrowsing.autostart\", false);\n";

class ProcBrowserProcessesTest : public ::testing::Test {
protected:
    QString proc() const { return m_folder.filePath(QStringLiteral("proc")); }
    // The files as the processes see them: each process's root links here.
    QString seen(const QString& path) const { return m_folder.filePath(QStringLiteral("fs")) + path; }

    void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(path.section(u'/', 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        file.write(bytes);
    }
    void link(const QString& target, const QString& path) {
        QDir().mkpath(path.section(u'/', 0, -2));
        QFile::remove(path);
        ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0) << qPrintable(path);
    }
    // A process started at `startTime` running `program`, with `openFiles` as descriptors 3, 4, ...
    void process(int pid, uint64_t startTime, const QString& program, const QStringList& openFiles = {},
                 const QByteArray& commandLine = "prog") {
        const QString folder = proc() + u'/' + QString::number(pid);
        QDir(folder).removeRecursively();
        // The name may hold spaces and parentheses.
        write(folder + QStringLiteral("/stat"),
              QByteArray::number(pid) + " (Web (Content) x) S 1 2 3 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 " +
                  QByteArray::number(startTime) + " 1000 100 18446744073709551615\n");
        link(program, folder + QStringLiteral("/exe"));
        link(seen(QString()), folder + QStringLiteral("/root"));
        link(QStringLiteral("/home/ann"), folder + QStringLiteral("/cwd"));
        write(folder + QStringLiteral("/cmdline"), commandLine + '\0');
        write(folder + QStringLiteral("/environ"), QByteArray("HOME=/home/ann\0LANG=C\0", 22));
        QDir().mkpath(folder + QStringLiteral("/fd"));
        for (qsizetype i = 0; i < openFiles.size(); ++i)
            link(openFiles[i], folder + QStringLiteral("/fd/") + QString::number(3 + i));
    }
    // The process holds `path` open as descriptor `descriptor`, with these open flags (octal, as
    // fdinfo gives them).
    void holdOpen(int pid, int descriptor, const QString& path, const QByteArray& flags) {
        const QString folder = proc() + u'/' + QString::number(pid);
        link(path, folder + QStringLiteral("/fd/") + QString::number(descriptor));
        write(folder + QStringLiteral("/fdinfo/") + QString::number(descriptor),
              "pos:\t0\nflags:\t" + flags + "\nmnt_id:\t29\nino:\t1234\n");
    }
    void firefox(int pid, uint64_t startTime, const QString& profile) {
        process(pid, startTime, QStringLiteral("/usr/lib/firefox-esr/firefox-esr"),
                {QStringLiteral("/usr/lib/firefox-esr/omni.ja"), profile + QStringLiteral("/.parentlock"),
                 QStringLiteral("socket:[123]")});
    }

    TemporaryFolder m_folder;
};

} // namespace

TEST_F(ProcBrowserProcessesTest, ProcessesAreBrowsersByTheirProgram) {
    process(100, 5000, QStringLiteral("/usr/lib/chromium/chromium"));
    process(101, 5001, QStringLiteral("/usr/share/code/code"));
    process(102, 5002, QStringLiteral("/usr/lib/chromium/chromium (deleted)"));
    write(proc() + QStringLiteral("/103/stat"), "103 (gone) Z");
    procfs::ProcBrowserProcesses processes(proc());
    EXPECT_EQ(processes.browserProcess(100), (BrowserProcess{QStringLiteral("chromium"), std::nullopt}));
    EXPECT_EQ(processes.browserProcess(101), std::nullopt);
    EXPECT_EQ(processes.browserProcess(102), (BrowserProcess{QStringLiteral("chromium"), std::nullopt}));
    EXPECT_EQ(processes.browserProcess(103), std::nullopt) << "a process without its program";
    EXPECT_EQ(processes.browserProcess(104), std::nullopt) << "no such process";
    EXPECT_EQ(processes.browserProcess(0), std::nullopt);
    EXPECT_EQ(processes.browserProcess(-1), std::nullopt);
}

// The desktop portal's backends draw dialogs for other programs' windows. Every one of them is named
// xdg-desktop-portal-NAME, wherever its distribution puts it; the answer follows the process's program
// as it changes (exec) and the id as a later process takes it.
TEST_F(ProcBrowserProcessesTest, TheDesktopPortalsBackendIsKnownByItsProgram) {
    struct Case {
        const char* program;
        bool portal;
    };
    const Case cases[] = {
        {"/usr/libexec/xdg-desktop-portal-gtk", true},
        {"/usr/libexec/xdg-desktop-portal-gnome (deleted)", true},
        {"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde", true},
        {"/usr/lib/chromium/chromium", false},
        {"/usr/bin/gnome-text-editor", false},
    };
    procfs::ProcBrowserProcesses processes(proc());
    int pid = 500;
    for (const Case& test : cases) {
        process(pid, 11000 + uint64_t(pid), QString::fromLatin1(test.program));
        EXPECT_EQ(processes.runsDesktopPortal(pid), test.portal) << test.program;
        ++pid;
    }
    EXPECT_EQ(processes.browserProcess(500), std::nullopt) << "the backend is no browser";

    link(QStringLiteral("/usr/bin/xterm"), proc() + QStringLiteral("/500/exe"));
    EXPECT_FALSE(processes.runsDesktopPortal(500)) << "the same process runs another program";
    process(503, 12000, QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk"));
    EXPECT_TRUE(processes.runsDesktopPortal(503)) << "a later process took the id";
    QDir(proc() + QStringLiteral("/503")).removeRecursively();
    EXPECT_FALSE(processes.runsDesktopPortal(503)) << "the process is gone";
}

// The profile is the one the process holds locked, read as the process sees it: nothing of it is at
// that path outside the process's root.
TEST_F(ProcBrowserProcessesTest, AFirefoxProfileIsReadThroughTheProcessesRoot) {
    firefox(200, 7000, QStringLiteral("/profiles/quiet"));
    write(seen(QStringLiteral("/profiles/quiet/prefs.js")), kPrivate);
    firefox(201, 7001, QStringLiteral("/profiles/normal"));
    write(seen(QStringLiteral("/profiles/normal/prefs.js")), kRecording);
    write(seen(QStringLiteral("/profiles/normal/user.js")), "user_pref(\"browser.startup.page\", 3);\n");
    firefox(202, 7002, QStringLiteral("/profiles/broken"));
    // A folder where the file should be: it cannot be read.
    QDir().mkpath(seen(QStringLiteral("/profiles/broken/prefs.js")));
    process(203, 7003, QStringLiteral("/usr/lib/firefox-esr/firefox-esr"));

    procfs::ProcBrowserProcesses processes(proc());
    EXPECT_EQ(processes.browserProcess(200), (BrowserProcess{QStringLiteral("firefox-esr"), true}));
    EXPECT_EQ(processes.browserProcess(201), (BrowserProcess{QStringLiteral("firefox-esr"), false}));
    EXPECT_EQ(processes.browserProcess(202), (BrowserProcess{QStringLiteral("firefox-esr"), std::nullopt}));
    EXPECT_EQ(processes.browserProcess(203), (BrowserProcess{QStringLiteral("firefox-esr"), std::nullopt}))
        << "a Firefox whose profile cannot be found";
}

// What is remembered of a process holds only while nothing it depends on changed.
TEST_F(ProcBrowserProcessesTest, AnswersFollowPreferenceChangesRestartsAndReusedProcessIds) {
    firefox(300, 9000, QStringLiteral("/profiles/a"));
    write(seen(QStringLiteral("/profiles/a/prefs.js")), kRecording);
    write(seen(QStringLiteral("/profiles/b/prefs.js")), kPrivate);
    procfs::ProcBrowserProcesses processes(proc());
    ASSERT_EQ(processes.browserProcess(300), (BrowserProcess{QStringLiteral("firefox-esr"), false}));
    EXPECT_EQ(processes.browserProcess(300), (BrowserProcess{QStringLiteral("firefox-esr"), false}));

    // The user switches permanent private browsing on, then a user.js switches it off again.
    write(seen(QStringLiteral("/profiles/a/prefs.js")), kPrivate);
    EXPECT_EQ(processes.browserProcess(300), (BrowserProcess{QStringLiteral("firefox-esr"), true}));
    write(seen(QStringLiteral("/profiles/a/user.js")), kRecording);
    EXPECT_EQ(processes.browserProcess(300), (BrowserProcess{QStringLiteral("firefox-esr"), false}));

    // Restarted in the same process (Firefox execs itself) on another profile.
    link(QStringLiteral("/profiles/b/.parentlock"), proc() + QStringLiteral("/300/fd/4"));
    EXPECT_EQ(processes.browserProcess(300), (BrowserProcess{QStringLiteral("firefox-esr"), true}));

    // The same process runs another program.
    link(QStringLiteral("/usr/bin/xterm"), proc() + QStringLiteral("/300/exe"));
    EXPECT_EQ(processes.browserProcess(300), std::nullopt);

    // The id is taken by a later process: Chromium, then a Firefox on the recording profile.
    process(300, 9500, QStringLiteral("/usr/lib/chromium/chromium"));
    EXPECT_EQ(processes.browserProcess(300), (BrowserProcess{QStringLiteral("chromium"), std::nullopt}));
    firefox(300, 9600, QStringLiteral("/profiles/a"));
    EXPECT_EQ(processes.browserProcess(300), (BrowserProcess{QStringLiteral("firefox-esr"), false}));
}

// GNOME Web and Falkon record history in a database that a normal process holds open for writing
// from its start; their private processes open it read-only, or not at all, whatever started them:
// a command line (`epiphany --incognito-mode`, `falkon -i`) or GNOME Web's preference, which shows
// on no command line.
TEST_F(ProcBrowserProcessesTest, GnomeWebAndFalkonProcessesArePrivateUnlessTheyWriteTheirHistory) {
    const QString epiphany = QStringLiteral("/usr/bin/epiphany");
    const QString falkon = QStringLiteral("/usr/bin/falkon");
    const QString epiphanyHistory = QStringLiteral("/home/ann/.local/share/epiphany/ephy-history.db");
    const QString falkonHistory = QStringLiteral("/home/ann/.config/falkon/profiles/default/browsedata.db");
    const QByteArray readWrite = "02500002", readOnly = "02500000";
    process(400, 1, epiphany, {}, QByteArray("epiphany\0https://example.org", 28));
    holdOpen(400, 14, epiphanyHistory, readWrite);
    holdOpen(400, 27, epiphanyHistory + QStringLiteral("-wal"), readWrite);
    process(401, 2, epiphany, {}, QByteArray("epiphany\0--incognito-mode\0--profile\0/home/ann/x", 47));
    process(402, 3, epiphany, {}, "epiphany");
    holdOpen(402, 9, QStringLiteral("/home/ann/.cache/epiphany/icondatabase/WebpageIcons.db"), readWrite);
    holdOpen(402, 10, epiphanyHistory, readOnly);
    process(403, 4, falkon, {}, "falkon");
    holdOpen(403, 31, falkonHistory, readWrite);
    process(404, 5, falkon, {}, QByteArray("/usr/bin/falkon\0--private-browsing\0--profile=default", 52));
    holdOpen(404, 31, falkonHistory, readOnly);
    // Private by its command line whatever it holds.
    process(405, 6, falkon, {}, QByteArray("falkon\0-i", 9));
    holdOpen(405, 31, falkonHistory, readWrite);
    // Another program's database of that name.
    process(406, 7, QStringLiteral("/usr/lib/chromium/chromium"));
    holdOpen(406, 31, falkonHistory, readWrite);

    procfs::ProcBrowserProcesses processes(proc());
    EXPECT_EQ(processes.browserProcess(400), (BrowserProcess{QStringLiteral("epiphany"), false}));
    EXPECT_EQ(processes.browserProcess(401), (BrowserProcess{QStringLiteral("epiphany"), true}));
    EXPECT_EQ(processes.browserProcess(402), (BrowserProcess{QStringLiteral("epiphany"), true}))
        << "incognito by the preference";
    EXPECT_EQ(processes.browserProcess(403), (BrowserProcess{QStringLiteral("falkon"), false}));
    EXPECT_EQ(processes.browserProcess(404), (BrowserProcess{QStringLiteral("falkon"), true}));
    EXPECT_EQ(processes.browserProcess(405), (BrowserProcess{QStringLiteral("falkon"), true}));
    EXPECT_EQ(processes.browserProcess(406), (BrowserProcess{QStringLiteral("chromium"), std::nullopt}));

    // A process is asked again until it writes its history, and then no more: it opens the database
    // as it starts, and keeps it to its end.
    process(410, 8, epiphany, {}, "epiphany");
    EXPECT_EQ(processes.browserProcess(410), (BrowserProcess{QStringLiteral("epiphany"), true}));
    holdOpen(410, 14, epiphanyHistory, readWrite);
    EXPECT_EQ(processes.browserProcess(410), (BrowserProcess{QStringLiteral("epiphany"), false}));
    QFile::remove(proc() + QStringLiteral("/410/fd/14"));
    EXPECT_EQ(processes.browserProcess(410), (BrowserProcess{QStringLiteral("epiphany"), false}));
    // Its open files cannot be listed.
    process(411, 9, falkon, {}, "falkon");
    QDir(proc() + QStringLiteral("/411/fd")).removeRecursively();
    EXPECT_EQ(processes.browserProcess(411), (BrowserProcess{QStringLiteral("falkon"), std::nullopt}));
}
