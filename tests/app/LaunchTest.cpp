#include "app/launch/AppLogging.h"
#include "app/launch/CommandLine.h"
#include "app/launch/InstanceLock.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pastframe;
using pastframe::testing::pumpUntil;
using pastframe::testing::TemporaryFolder;

namespace {

TEST(CommandLineTest, HelpAndVersionNeverRunAndUnknownArgumentsAreRefused) {
    using Action = CommandLine::Action;
    const struct {
        QStringList arguments;
        Action action;
        bool verbose;
    } cases[] = {
        {{}, Action::run, false},
        {{QStringLiteral("--verbose")}, Action::run, true},
        {{QStringLiteral("--help")}, Action::help, false},
        {{QStringLiteral("-h")}, Action::help, false},
        {{QStringLiteral("--verbose"), QStringLiteral("--version")}, Action::version, true},
        {{QStringLiteral("-v")}, Action::version, false},
        {{QStringLiteral("--version"), QStringLiteral("--bogus")}, Action::version, false},
        {{QStringLiteral("--bogus")}, Action::invalid, false},
        {{QStringLiteral("notes.txt")}, Action::invalid, false},
    };
    for (const auto& c : cases) {
        const QString name = c.arguments.join(QLatin1Char(' '));
        const CommandLine parsed = CommandLine::parse(c.arguments);
        EXPECT_EQ(parsed.action, c.action) << name.toStdString();
        EXPECT_EQ(parsed.verbose, c.verbose) << name.toStdString();
        EXPECT_EQ(parsed.problem.isEmpty(), c.action != Action::invalid) << name.toStdString();
    }
    EXPECT_TRUE(CommandLine::parse({QStringLiteral("--bogus")}).problem.contains(QStringLiteral("--bogus")));
    EXPECT_TRUE(CommandLine::versionText().startsWith(QStringLiteral("Pastframe ")));
}

TEST(CommandLineTest, HelpNamesTheShortcutAndTheLogAndAlignsItsOptions) {
    const QString usage = CommandLine::usage(QStringLiteral("Ctrl+Alt+H"));
    for (const QString& said : {QStringLiteral("Ctrl+Alt+H"), QStringLiteral("Quit Pastframe"), QStringLiteral("X11"),
                                AppLogging::defaultLogFilePath(), QStringLiteral("pastframe.log.1")})
        EXPECT_TRUE(usage.contains(said)) << said.toStdString();

    // Every option's description starts in the same column.
    const QStringList lines = usage.split(QLatin1Char('\n'));
    QList<qsizetype> columns;
    for (const QString& line : lines) {
        if (!line.startsWith(QStringLiteral("  -")))
            continue;
        const qsizetype gap = line.indexOf(QStringLiteral("  "), 2);
        ASSERT_GT(gap, 0) << line.toStdString();
        qsizetype column = gap;
        while (column < line.size() && line.at(column) == QLatin1Char(' '))
            ++column;
        columns << column;
    }
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns.count(columns.first()), columns.size()) << usage.toStdString();
}

TEST(AppLoggingTest, EachStartKeepsTheEarlierRunsLogsAndDropsTheOldest) {
    TemporaryFolder folder;
    const QString log = folder.filePath(QStringLiteral("pastframe.log"));
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    // Seven runs, each writing its number: the current one and the five before are kept.
    for (int run = 1; run <= 7; ++run) {
        if (QFileInfo::exists(log))
            AppLogging::rotateLogFiles(log, AppLogging::kKeptLogFiles);
        write(log, QByteArray::number(run));
    }
    EXPECT_EQ(read(log), "7");
    for (int back = 1; back <= AppLogging::kKeptLogFiles; ++back)
        EXPECT_EQ(read(log + QLatin1Char('.') + QString::number(back)), QByteArray::number(7 - back)) << back;
    EXPECT_FALSE(QFileInfo::exists(log + QStringLiteral(".6")));

    // A gap (a file removed by hand) moves along without stopping the others.
    QFile::remove(log + QStringLiteral(".2"));
    AppLogging::rotateLogFiles(log, AppLogging::kKeptLogFiles);
    EXPECT_FALSE(QFileInfo::exists(log));
    EXPECT_EQ(read(log + QStringLiteral(".1")), "7");
    EXPECT_EQ(read(log + QStringLiteral(".2")), "6");
    EXPECT_FALSE(QFileInfo::exists(log + QStringLiteral(".3")));
    EXPECT_EQ(read(log + QStringLiteral(".4")), "4");
}

// The folder lives inside a private temporary folder, as the runtime folder does.
struct LockFolder {
    TemporaryFolder parent;
    QString folder = parent.filePath(QStringLiteral("com.tovermil.Pastframe"));
};

TEST(InstanceLockTest, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
    LockFolder f;
    auto first = std::make_unique<InstanceLock>(f.folder);
    ASSERT_EQ(first->tryAcquire(), InstanceLock::Outcome::acquired);
    EXPECT_EQ(QFileInfo(f.folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);

    InstanceLock second(f.folder);
    EXPECT_EQ(second.tryAcquire(), InstanceLock::Outcome::heldElsewhere);
    EXPECT_EQ(second.holder(), std::optional<pid_t>(::getpid()));

    first.reset();
    EXPECT_EQ(second.tryAcquire(), InstanceLock::Outcome::acquired);
}

TEST(InstanceLockTest, ALaterStartReachesTheRunningOneAndAnythingElseIsDropped) {
    LockFolder f;
    InstanceLock running(f.folder);
    ASSERT_EQ(running.tryAcquire(), InstanceLock::Outcome::acquired);
    // Left behind by a crashed run: holding the lock, the socket is taken over.
    ASSERT_TRUE(QFile(f.folder + QStringLiteral("/instance.socket")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(running.listen()) << running.errorText().toStdString();
    QSignalSpy requests(&running, &InstanceLock::comeForwardRequested);

    // Something that is not a request: the connection is dropped and nothing comes forward.
    QLocalSocket stranger;
    stranger.connectToServer(f.folder + QStringLiteral("/instance.socket"));
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write("hello\n");
    stranger.flush();
    EXPECT_TRUE(pumpUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(requests.count(), 0);

    InstanceLock later(f.folder);
    ASSERT_EQ(later.tryAcquire(), InstanceLock::Outcome::heldElsewhere);
    auto answered = std::async(std::launch::async, [&later] { return later.askRunningInstanceToComeForward(10000); });
    ASSERT_TRUE(
        pumpUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
    EXPECT_TRUE(answered.get());
    EXPECT_EQ(requests.count(), 1);
}

TEST(InstanceLockTest, NobodyAnsweringIsReportedNotWaitedForForever) {
    LockFolder f;
    InstanceLock running(f.folder);
    ASSERT_EQ(running.tryAcquire(), InstanceLock::Outcome::acquired); // holds the lock, never listens
    InstanceLock later(f.folder);
    EXPECT_FALSE(later.askRunningInstanceToComeForward(300));
}

} // namespace
