#include "settings/LoginItem.h"
#include "engine/base/AppInfo.h"
#include "settings/LoginItemSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An autostart folder in a temporary home and a real executable to name.
struct LoginItemFixture {
    TemporaryFolder folder;
    QString autostart = folder.filePath(QStringLiteral("config/autostart"));
    QString executable = folder.filePath(QStringLiteral("bin/pastframe"));

    LoginItemFixture() { makeExecutable(executable); }
    static void makeExecutable(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeAll(path, "#!/bin/sh\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    LoginItem item(const QString& exe = {}) const { return LoginItem({autostart, exe.isEmpty() ? executable : exe}); }
    QString entryPath() const { return autostart + QStringLiteral("/com.tovermil.Pastframe.desktop"); }
};

int linesWith(const LogCapture& log, const QString& text) {
    int count = 0;
    for (const auto& line : log.lines())
        count += line.message == text;
    return count;
}

} // namespace

TEST(LoginItemExec, QuotesEveryPathAndEscapesPerTheDesktopEntryRules) {
    struct Case {
        QString path;
        QString exec;
    } cases[] = {
        {QStringLiteral("/usr/bin/pastframe"), QStringLiteral("\"/usr/bin/pastframe\"")},
        {QStringLiteral("/opt/My Apps/pastframe"), QStringLiteral("\"/opt/My Apps/pastframe\"")},
        // The quoting backslash is itself string-escaped in the file.
        {QStringLiteral("/opt/a\"b/p"), QStringLiteral("\"/opt/a\\\\\"b/p\"")},
        {QStringLiteral("/opt/$HOME`x`/p"), QStringLiteral("\"/opt/\\\\$HOME\\\\`x\\\\`/p\"")},
        // A literal backslash: quoting doubles it, the string escapes double it again.
        {QStringLiteral("/opt/a\\b/p"), QStringLiteral("\"/opt/a\\\\\\\\b/p\"")},
        {QStringLiteral("/opt/100%/p"), QStringLiteral("\"/opt/100%%/p\"")},
        {QStringLiteral("/opt/a\nb/p"), QStringLiteral("\"/opt/a\\nb/p\"")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoginItem::execValue(c.path), c.exec) << c.path.toStdString();
}

TEST(LoginItem, RegisteringWritesAnOwnerOnlyEntryThatStartsTheRunningExecutable) {
    LoginItemFixture f;
    LoginItem item = f.item();
    EXPECT_EQ(item.filePath(), f.entryPath());
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);

    item.registerMainApp();

    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    const QByteArray expected = "[Desktop Entry]\nType=Application\nName=" + AppInfo::displayName().toUtf8() +
                                "\nExec=\"" + f.executable.toUtf8() +
                                "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    EXPECT_EQ(readAll(f.entryPath()), expected);
    EXPECT_EQ(QFileInfo(f.entryPath()).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_EQ(QFileInfo(f.autostart).permissions() & 0x0077, QFileDevice::Permissions());

    item.unregisterMainApp();
    EXPECT_FALSE(QFileInfo::exists(f.entryPath()));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST(LoginItem, StatusFollowsTheEntryOnDisk) {
    LoginItemFixture f;
    QDir().mkpath(f.autostart);
    const QByteArray ours = LoginItem::desktopEntry(f.executable);
    struct Case {
        const char* name;
        std::optional<QByteArray> entry;
        bool executableExists;
        LoginItem::Status status;
        const char* text;
    } cases[] = {
        {"no entry", std::nullopt, true, LoginItem::Status::notRegistered, "Disabled"},
        {"our entry", ours, true, LoginItem::Status::enabled, "Enabled"},
        {"hidden by the user", ours + "Hidden=true\n", true, LoginItem::Status::requiresApproval,
         "Turned off in the desktop’s startup settings"},
        {"switched off in GNOME",
         QByteArray(ours).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"), true,
         LoginItem::Status::requiresApproval, "Turned off in the desktop’s startup settings"},
        {"entry of a copy elsewhere", LoginItem::desktopEntry(QStringLiteral("/elsewhere/pastframe")), true,
         LoginItem::Status::notRegistered, "Disabled"},
        {"executable gone", ours, false, LoginItem::Status::notFound, "Unavailable for this installation"},
    };
    for (const Case& c : cases) {
        QFile::remove(f.entryPath());
        if (c.entry) {
            ASSERT_TRUE(writeAll(f.entryPath(), *c.entry));
        }
        const QString exe = c.executableExists ? f.executable : f.folder.filePath(QStringLiteral("missing"));
        EXPECT_EQ(f.item(exe).status(), c.status) << c.name;
        LoginItemSettings settings(f.item(exe));
        EXPECT_EQ(settings.isOpenAtLoginEnabled(), c.status == LoginItem::Status::enabled) << c.name;
        EXPECT_EQ(settings.statusText(), QString::fromUtf8(c.text)) << c.name;
    }
}

TEST(LoginItemSettings, SwitchingOnAndOffRewritesTheEntryAndLogsOnlyRealChanges) {
    LoginItemFixture f;
    LogCapture log;
    LoginItemSettings settings(f.item());
    EXPECT_FALSE(settings.isOpenAtLoginEnabled());

    settings.setOpenAtLogin(true);
    EXPECT_TRUE(settings.isOpenAtLoginEnabled());
    EXPECT_EQ(settings.statusText(), QStringLiteral("Enabled"));
    EXPECT_FALSE(settings.errorMessage());
    EXPECT_EQ(linesWith(log, QStringLiteral("Registered app as login item")), 1);

    // Already on: nothing written, nothing logged.
    settings.setOpenAtLogin(true);
    EXPECT_EQ(linesWith(log, QStringLiteral("Registered app as login item")), 1);

    settings.setOpenAtLogin(false);
    EXPECT_FALSE(settings.isOpenAtLoginEnabled());
    EXPECT_FALSE(QFileInfo::exists(f.entryPath()));
    settings.setOpenAtLogin(false);
    EXPECT_EQ(linesWith(log, QStringLiteral("Unregistered app as login item")), 1);
}

TEST(LoginItemSettings, SwitchingOnAnEntryTheUserTurnedOffEnablesItAgain) {
    LoginItemFixture f;
    QDir().mkpath(f.autostart);
    writeAll(f.entryPath(), LoginItem::desktopEntry(f.executable) + "Hidden=true\n");
    LoginItemSettings settings(f.item());
    EXPECT_FALSE(settings.isOpenAtLoginEnabled());
    settings.setOpenAtLogin(true);
    EXPECT_TRUE(settings.isOpenAtLoginEnabled());
    EXPECT_FALSE(readAll(f.entryPath()).contains("Hidden"));
}

TEST(LoginItemSettings, AFailedChangeKeepsTheStateTheFileShowsAndFillsTheErrorUntilTheNextSuccess) {
    LoginItemFixture f;
    // A file where the autostart folder should be: nothing can be written below it.
    QDir().mkpath(QFileInfo(f.autostart).absolutePath());
    writeAll(f.autostart, "not a folder");
    LogCapture log;
    LoginItemSettings settings(f.item());
    settings.setOpenAtLogin(true);
    EXPECT_FALSE(settings.isOpenAtLoginEnabled());
    EXPECT_EQ(settings.statusText(), QStringLiteral("Disabled"));
    ASSERT_TRUE(settings.errorMessage());
    EXPECT_EQ(*settings.errorMessage(), QStringLiteral("The autostart entry could not be written."));
    EXPECT_EQ(linesWith(log, QStringLiteral(
                                 "Failed to update login item setting: The autostart entry could not be written.")),
              1);

    QFile::remove(f.autostart);
    settings.setOpenAtLogin(true);
    EXPECT_TRUE(settings.isOpenAtLoginEnabled());
    EXPECT_FALSE(settings.errorMessage());
}

TEST(LoginItemSettings, AMissingExecutableIsReportedNotWritten) {
    LoginItemFixture f;
    LoginItemSettings settings(f.item(f.folder.filePath(QStringLiteral("gone"))));
    settings.setOpenAtLogin(true);
    EXPECT_FALSE(QFileInfo::exists(f.entryPath()));
    EXPECT_EQ(settings.statusText(), QStringLiteral("Unavailable for this installation"));
    EXPECT_EQ(settings.errorMessage(), QStringLiteral("The program's own executable could not be found."));
}
