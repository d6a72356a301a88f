// The real program started as a user starts it: with --help or --version, without a display, a
// second time while it records, with its windows' class, and quit by a logout while its history
// still opens. A second start must never become a second recorder: it brings the running one
// forward and exits, and the running one's video segment is sealed at its quit.
#include "engine/base/AppInfo.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/FileLock.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreCloseRecord.h"
#include "storage/secret/SecretServiceItemStore.h"
#include "tests/e2e/FreshHome.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <optional>

using pastframe::testing::pumpUntil;
using pastframe::testing::TemporaryFolder;

namespace {

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end; none when it did not end in time.
std::optional<Finished> runToEnd(const QProcessEnvironment& environment, const QStringList& arguments,
                                 int limitMs = 30'000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PASTFRAME_PATH), arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    return Finished{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                    QString::fromLocal8Bit(process.readAllStandardOutput()),
                    QString::fromLocal8Bit(process.readAllStandardError())};
}

QStringList nonEmptyLines(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(StartWithoutRecording, HelpAndVersionPrintAndTouchNothing) {
    TemporaryFolder home;
    const QProcessEnvironment environment = pastframe::testing::freshHomeEnvironment(home.path());
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const auto run = runToEnd(environment, {QString::fromLatin1(option)});
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->exitCode, 0) << run->err.toStdString();
        EXPECT_TRUE(run->out.contains(QStringLiteral("Pastframe"))) << run->out.toStdString();
        EXPECT_TRUE(run->err.isEmpty()) << run->err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/com.tovermil.Pastframe"))));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("run/com.tovermil.Pastframe"))));

    const auto wrong = runToEnd(environment, {QStringLiteral("--bogus")});
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(wrong->exitCode, 2);
    EXPECT_TRUE(wrong->err.contains(QStringLiteral("--bogus")));
}

// --help reads the shortcut from the settings file and nothing more: a file with a mistake stays as it
// is, for the next real start to keep aside, salvage and tell the user about.
TEST(StartWithoutRecording, HelpLeavesASettingsFileWithAMistakeAsItIs) {
    TemporaryFolder home;
    const QProcessEnvironment environment = pastframe::testing::freshHomeEnvironment(home.path());
    const QString folder = home.filePath(QStringLiteral(".config/com.tovermil.Pastframe"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/com.tovermil.Pastframe.json");
    const QByteArray damaged = R"({"retentionPeriod": "forever", "blacklistedBundleIdentifiers": ["vault.app"],})";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    const auto run = runToEnd(environment, {QStringLiteral("--help")});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exitCode, 0) << run->err.toStdString();
    EXPECT_TRUE(run->err.isEmpty()) << run->err.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), damaged.toStdString());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString(), "com.tovermil.Pastframe.json");
}

TEST(StartWithoutRecording, NoX11DisplayGivesOneLineAndExitOne) {
    TemporaryFolder home;
    const struct {
        const char* name;
        const char* display;
        const char* wayland;
    } cases[] = {
        {"no display", nullptr, nullptr},
        {"a display nobody serves", ":4711", nullptr},
        {"Wayland without Xwayland", nullptr, "wayland-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = pastframe::testing::freshHomeEnvironment(home.path());
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (c.display)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        if (c.wayland)
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
        const auto run = runToEnd(environment, {});
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->exitCode, 1) << run->err.toStdString();
        const QStringList lines = nonEmptyLines(run->err);
        ASSERT_EQ(lines.size(), 1) << run->err.toStdString();
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("pastframe: ")));
        EXPECT_TRUE(lines.first().contains(QStringLiteral("X11"))) << lines.first().toStdString();
        EXPECT_FALSE(run->err.contains(QStringLiteral("Reinstalling")));
    }
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/com.tovermil.Pastframe"))));
}

// The recording instance, its standard error gathered as it runs.
class Recorder {
public:
    explicit Recorder(const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_log += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(PASTFRAME_PATH), {});
    }
    ~Recorder() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool waitForLog(const QString& text, int limitMs) {
        return pumpUntil([&] { return m_log.contains(text.toUtf8()) || !isRunning(); }, limitMs) &&
               m_log.contains(text.toUtf8());
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }
    // SIGTERM, as a logout sends it; true once the program has ended with status 0.
    bool quit(int limitMs) {
        askToQuit();
        return waitForEnd(limitMs);
    }
    void askToQuit() { m_process.terminate(); }
    // True once the program has ended with status 0.
    bool waitForEnd(int limitMs) {
        pumpUntil([&] { return !isRunning(); }, limitMs);
        m_log += m_process.readAllStandardError();
        return !isRunning() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    QString log() const { return QString::fromLocal8Bit(m_log); }

private:
    QProcess m_process;
    QByteArray m_log;
};

class SecondStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PASTFRAME_TEST_SESSION") || qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "runs only inside scripts/test-session.sh: it records the session's screen";
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed: no video segment would be sealed";
        const QString config = m_home.filePath(QStringLiteral(".config/com.tovermil.Pastframe"));
        QDir().mkpath(config);
        QFile settings(config + QStringLiteral("/com.tovermil.Pastframe.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("onboardingCompleted"), true},
                                                 {QStringLiteral("recordScreenEnabled"), true}})
                           .toJson());
    }

    QString segmentsFolder() const {
        return m_home.filePath(QStringLiteral(".local/share/com.tovermil.Pastframe/Memory/Segments"));
    }

    TemporaryFolder m_home;
};

TEST_F(SecondStart, BringsTheRunningOneForwardAndLeavesItsSegmentToBeSealed) {
    const QProcessEnvironment environment = pastframe::testing::freshHomeEnvironment(m_home.path());
    Recorder first(environment);
    ASSERT_TRUE(first.waitForLog(QStringLiteral("Stored a frame"), 90'000)) << first.log().toStdString();

    const auto second = runToEnd(environment, {});
    ASSERT_TRUE(second.has_value()) << "the second start did not end";
    EXPECT_EQ(second->exitCode, 0) << second->err.toStdString();
    EXPECT_TRUE(second->out.contains(QStringLiteral("already running"))) << second->out.toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("asked this one to come forward"), 10'000))
        << first.log().toStdString();
    EXPECT_TRUE(first.isRunning());

    ASSERT_TRUE(first.quit(90'000)) << "the first did not quit cleanly\n" << first.log().toStdString();
    const QStringList sealed = QDir(segmentsFolder()).entryList({QStringLiteral("*.enc")}, QDir::Files);
    EXPECT_EQ(sealed.size(), 1) << "the open segment was not sealed at quit\n" << first.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("lost their video")));

    // One line per event, each with its time, and the same lines in the log file.
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString& line : nonEmptyLines(first.log()))
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    QFile logFile(m_home.filePath(QStringLiteral(".local/state/com.tovermil.Pastframe/pastframe.log")));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(logFile.readAll().contains("Stored a frame"));
    EXPECT_EQ(logFile.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // With nobody running any more, the next start records again.
    Recorder third(environment);
    EXPECT_TRUE(third.waitForLog(QStringLiteral("Screen capture started"), 60'000)) << third.log().toStdString();
    EXPECT_TRUE(third.quit(90'000));
}

// The log's last line says how long quitting took; it comes once the program has let go of
// everything, so no work after it goes uncounted. The instance lock is the last thing it holds.
TEST_F(SecondStart, TheShutDownLineComesOnceTheProgramHasLetGoOfEverything) {
    const QProcessEnvironment environment = pastframe::testing::freshHomeEnvironment(m_home.path());
    Recorder program(environment);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Stored a frame"), 90'000)) << program.log().toStdString();
    program.askToQuit();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Shut down in "), 90'000)) << program.log().toStdString();
    {
        pastframe::FileLock instance(environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') +
                                     pastframe::AppInfo::bundleIdentifier() + QStringLiteral("/instance.lock"));
        EXPECT_EQ(instance.tryLock(), pastframe::FileLock::Outcome::acquired)
            << "the line came while the program still held its instance lock";
    }
    ASSERT_TRUE(program.waitForEnd(90'000)) << program.log().toStdString();

    const QRegularExpression total(QStringLiteral("Shut down in (\\d+) ms: (\\d+) ms stopping the recording and "
                                                  "closing the store, (\\d+) ms ending the program's threads and "
                                                  "windows$"));
    QFile logFile(m_home.filePath(QStringLiteral(".local/state/com.tovermil.Pastframe/pastframe.log")));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    for (const QString& log : {program.log(), QString::fromUtf8(logFile.readAll())}) {
        const QStringList lines = nonEmptyLines(log);
        ASSERT_FALSE(lines.isEmpty());
        const QRegularExpressionMatch last = total.match(lines.last());
        ASSERT_TRUE(last.hasMatch()) << "the last line is not the whole quit's: " << lines.last().toStdString();
        EXPECT_EQ(last.captured(1).toLongLong(), last.captured(2).toLongLong() + last.captured(3).toLongLong());
    }
}

// A history that takes a while to open: 512 MB of database that the last run did not close
// cleanly, so every page is checked before anything is written. A logout (SIGTERM) that comes
// meanwhile must end the program as its Quit does, not kill it.
TEST(SlowOpening, ASigtermWhileTheHistoryOpensEndsTheProgramCleanly) {
    if (qEnvironmentVariableIsEmpty("PASTFRAME_TEST_SESSION") || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "runs only inside scripts/test-session.sh: it needs its X server and keyring";
    TemporaryFolder home;
    const QProcessEnvironment environment = pastframe::testing::freshHomeEnvironment(home.path());
    const QString config = home.filePath(QStringLiteral(".config/com.tovermil.Pastframe"));
    QDir().mkpath(config);
    QFile settings(config + QStringLiteral("/com.tovermil.Pastframe.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QJsonDocument(QJsonObject{{QStringLiteral("onboardingCompleted"), true},
                                             {QStringLiteral("recordScreenEnabled"), true}})
                       .toJson());
    settings.close();

    // The history, under the key the program finds in the session's keyring.
    const QString root = home.filePath(QStringLiteral(".local/share/com.tovermil.Pastframe/Memory"));
    const QString database = root + QStringLiteral("/index.db");
    auto keys = std::make_shared<pastframe::EncryptionKeyStore>(std::make_shared<pastframe::SecretServiceItemStore>(),
                                                                pastframe::AppInfo::bundleIdentifier());
    try {
        pastframe::SQLiteFrameStoreOptions options;
        options.rootPath = root;
        { pastframe::SQLiteFrameStore made(keys, options); }
        pastframe::SQLiteDatabase padding(database, keys->loadOrCreateDatabaseKey());
        padding.execute(QStringLiteral("PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n"
                                       "CREATE TABLE padding (bytes BLOB);"));
        padding.inImmediateTransaction([&] {
            for (int i = 0; i < 512; ++i)
                padding.execute(QStringLiteral("INSERT INTO padding VALUES (zeroblob(1048576));"));
        });
        padding.execute(QStringLiteral("PRAGMA journal_mode = WAL;"));
    } catch (const std::exception& error) {
        GTEST_SKIP() << "the session's keyring cannot be used: " << error.what();
    }
    ASSERT_GT(QFileInfo(database).size(), 500ll << 20);
    const auto hashOf = [&database] {
        QFile file(database);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
    };
    const QByteArray before = hashOf();

    Recorder program(environment);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Checking every page of the local history"), 60'000))
        << program.log().toStdString();
    EXPECT_TRUE(program.quit(30'000)) << "not a clean exit\n" << program.log().toStdString();
    const QString log = program.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Termination signal received; shutting down"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("passed its check"))) << "the signal came after the opening";
    EXPECT_FALSE(log.contains(QStringLiteral("Stored a frame")));
    EXPECT_EQ(hashOf(), before) << "an opening given up writes nothing";
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + pastframe::StoreCloseRecord::kFileName))
        << "never opened, so never noted as closed cleanly: the next start checks again";
}

// The program's windows as the desktop sees them: the class is the identifier the recorder, the
// exclusion list and the window manager know the program by.
TEST(OwnWindows, TheSetUpWindowCarriesTheProgramsIdentifierAsItsClass) {
    if (qEnvironmentVariableIsEmpty("PASTFRAME_TEST_SESSION") || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "runs only inside scripts/test-session.sh: it shows the set-up window";
    for (const char* tool : {"xdotool", "xprop"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    const auto output = [](const QStringList& arguments) {
        QProcess tool;
        tool.start(arguments.first(), arguments.mid(1));
        tool.waitForFinished(10'000);
        return QString::fromLocal8Bit(tool.readAllStandardOutput());
    };

    // A user who never finished setting up: the set-up window comes first.
    TemporaryFolder home;
    Recorder program(pastframe::testing::freshHomeEnvironment(home.path()));
    QStringList windows;
    ASSERT_TRUE(pumpUntil(
                    [&] {
                        windows = nonEmptyLines(output({QStringLiteral("xdotool"), QStringLiteral("search"),
                                                        QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                        QString::number(program.processId())}));
                        return !windows.isEmpty() || !program.isRunning();
                    },
                    60'000) &&
                !windows.isEmpty())
        << "no window of the program showed\n"
        << program.log().toStdString();
    // A window may be gone again by the time it is asked (the program replaces some as it starts),
    // and one the toolkit made anew is named as it shows: each gets a moment.
    const std::string expected = "WM_CLASS(STRING) = \"pastframe\", \"com.tovermil.Pastframe\"";
    int asked = 0;
    for (const QString& window : windows) {
        std::string wmClass;
        pumpUntil(
            [&] {
                wmClass = output({QStringLiteral("xprop"), QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")})
                              .trimmed()
                              .toStdString();
                return wmClass.empty() || wmClass == expected;
            },
            5000);
        if (wmClass.empty())
            continue;
        ++asked;
        EXPECT_EQ(wmClass, expected) << "window " << window.toStdString();
    }
    EXPECT_GT(asked, 0) << "every window of the program was gone before it could be asked";
    EXPECT_TRUE(program.quit(60'000)) << program.log().toStdString();
}

} // namespace
