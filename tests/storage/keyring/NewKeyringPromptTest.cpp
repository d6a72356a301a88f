// The whole keyring that holds the history's keys deleted while the store runs, against the real
// thing: gnome-keyring on a bus of the test's own, its password prompt (gcr-prompter) on the test
// desktop answered with keys as a user types them, and the store in a process of its own that
// follows the keyring's signals as the program does (KeyStoreProbe's keeper).
#include "tests/storage/session/PrivateBus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

const QString kPrompter = QStringLiteral("/usr/libexec/gcr-prompter");

// The store over the bus's keyring, one command or event a line (see KeyStoreProbe.cpp).
class Keeper {
public:
    Keeper(const QString& root, QProcessEnvironment environment) {
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.tovermil.Pastframe.*.debug=false"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(KEY_STORE_PROBE_PATH),
                        {QStringLiteral("com.tovermil.Pastframe.test.keyring"), QStringLiteral("keeper"), root});
        m_process.waitForStarted(10000);
    }
    ~Keeper() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }
    void send(const QByteArray& command) { m_process.write(command + '\n'); }
    // Every line up to and including the first that starts with `prefix`; the lines so far when it
    // never comes.
    QStringList until(const QString& prefix) {
        QStringList lines;
        for (;;) {
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(60000))
                    return lines << QStringLiteral("(nothing more)");
            lines << QString::fromUtf8(m_process.readLine()).trimmed();
            if (lines.last().startsWith(prefix))
                return lines;
        }
    }
    // Ends its input, as the program quits, and waits until the store has closed.
    QStringList quit() {
        m_process.closeWriteChannel();
        QStringList lines = until(QStringLiteral("closed"));
        m_process.waitForFinished(30000);
        return lines;
    }

private:
    QProcess m_process;
};

bool run(const QString& program, const QStringList& arguments, QString* out = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// What the user does in the keyring's password prompt: choose a password for the new keyring, or
// turn it down.
enum class Answer { makeKeyring, turnDown };
bool answerPrompt(Answer answer) {
    QString window;
    if (!run(QStringLiteral("xdotool"),
             {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
              QStringLiteral("--class"), QStringLiteral("gcr-prompter")},
             &window) ||
        window.isEmpty())
        return false;
    window = window.section(QLatin1Char('\n'), 0, 0);
    if (!run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}))
        return false;
    if (answer == Answer::turnDown)
        return run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    const QString password = QStringLiteral("new keyring password");
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}) &&
           run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Tab")}) &&
           run(QStringLiteral("xdotool"),
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}) &&
           run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
}

// The test's bus with an unlocked gnome-keyring and the keyring's password prompt, which shows on
// the test desktop.
class KeyringWithPrompt {
public:
    KeyringWithPrompt() {
        if (m_bus.address().isEmpty() || !m_bus.startKeyring(QByteArray("old keyring password")))
            return;
        QProcessEnvironment environment = m_bus.environment();
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        m_prompter.setProcessEnvironment(environment);
        m_prompter.start(kPrompter, {});
        m_ready = m_prompter.waitForStarted(10000);
    }
    ~KeyringWithPrompt() {
        m_prompter.terminate();
        if (!m_prompter.waitForFinished(5000)) {
            m_prompter.kill();
            m_prompter.waitForFinished();
        }
    }
    bool ready() const { return m_ready; }
    QProcessEnvironment environment() const { return m_bus.environment(); }

    // What deleting the default keyring in a keyring manager does.
    bool deleteDefaultKeyring() {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), QUuid::createUuid().toString());
        const QString service = QStringLiteral("org.freedesktop.secrets");
        QDBusReply<QDBusObjectPath> alias =
            bus.call(QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                    QStringLiteral("org.freedesktop.Secret.Service"),
                                                    QStringLiteral("ReadAlias"))
                     << QStringLiteral("default"));
        bool deleted = false;
        if (alias.isValid() && alias.value().path() != QStringLiteral("/")) {
            const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
                service, alias.value().path(), QStringLiteral("org.freedesktop.Secret.Collection"),
                QStringLiteral("Delete")));
            deleted = reply.type() == QDBusMessage::ReplyMessage;
        }
        QDBusConnection::disconnectFromBus(bus.name());
        return deleted;
    }

private:
    PrivateBus m_bus;
    QProcess m_prompter;
    bool m_ready = false;
};

#define REQUIRE_KEYRING_WITH_PROMPT(keyring)                                                                           \
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !QFile::exists(kPrompter) ||                                         \
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())                                           \
        GTEST_SKIP() << "needs the test desktop (scripts/test-session.sh), gcr-prompter and xdotool";                  \
    if (!(keyring).ready())                                                                                            \
    GTEST_SKIP() << "could not start gnome-keyring and its prompt on a private bus"

QStringList setAsideIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("Memory.discarded-*")}, QDir::Dirs);
}

// The keyring deleted while the store records: the store says at once that its key is in no keyring
// and the keyring asks the user for a new one; the user chooses a password, the keys go into the new
// keyring, and the next start opens every frame.
TEST(NewKeyringPrompt, TheKeysGoIntoTheKeyringTheUserMakesAndTheNextStartOpensTheWholeHistory) {
    KeyringWithPrompt keyring;
    REQUIRE_KEYRING_WITH_PROMPT(keyring);
    TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("Memory"));
    {
        Keeper keeper(root, keyring.environment());
        ASSERT_TRUE(keeper.until(QStringLiteral("opened")).contains(QStringLiteral("watching")));
        for (int i = 0; i < 3; ++i) {
            keeper.send("frame");
            ASSERT_EQ(keeper.until(QStringLiteral("stored")).last(), QStringLiteral("stored"));
        }
        ASSERT_TRUE(keyring.deleteDefaultKeyring());
        // No frame is stored meanwhile: the keyring's own signal brings the look.
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news noKeyring"));
        ASSERT_TRUE(answerPrompt(Answer::makeKeyring)) << "no keyring prompt came up";
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news writtenBack"));
        EXPECT_EQ(keeper.quit().last(), QStringLiteral("closed"));
    }
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/.key-in-no-keyring")));
    Keeper next(root, keyring.environment());
    const QStringList opened = next.until(QStringLiteral("opened"));
    EXPECT_EQ(opened.last(), QStringLiteral("opened")) << opened.join(QLatin1Char('|')).toStdString();
    next.send("count");
    EXPECT_EQ(next.until(QStringLiteral("frames")).last(), QStringLiteral("frames 3"));
    EXPECT_TRUE(setAsideIn(folder.path()).isEmpty());
}

// The user turns the new keyring down and quits: the key went with the deleted keyring. The next
// start finds no keyring, asks for one itself, and over the new keyring sets the history aside,
// saying how its key was lost.
TEST(NewKeyringPrompt, TurnedDownAndQuitTheNextStartAsksForAKeyringAndSaysHowTheKeyWasLost) {
    KeyringWithPrompt keyring;
    REQUIRE_KEYRING_WITH_PROMPT(keyring);
    TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("Memory"));
    {
        Keeper keeper(root, keyring.environment());
        keeper.until(QStringLiteral("opened"));
        keeper.send("frame");
        ASSERT_EQ(keeper.until(QStringLiteral("stored")).last(), QStringLiteral("stored"));
        ASSERT_TRUE(keyring.deleteDefaultKeyring());
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news noKeyring"));
        ASSERT_TRUE(answerPrompt(Answer::turnDown));
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news keyringRefused"));
        keeper.quit();
    }
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/.key-in-no-keyring")));

    Keeper next(root, keyring.environment());
    const QStringList failed = next.until(QStringLiteral("failed"));
    // StoreFailureCause::noKeyring
    EXPECT_TRUE(failed.last().startsWith(QStringLiteral("failed 2 "))) << failed.last().toStdString();
    ASSERT_TRUE(answerPrompt(Answer::makeKeyring)) << "the start asked for no keyring";
    const QStringList opened = next.until(QStringLiteral("opened"));
    // SetAsideHistory::Reason::keyNotInKeyring
    EXPECT_TRUE(opened.contains(QStringLiteral("set aside 3"))) << opened.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(setAsideIn(folder.path()).size(), 1);
}

} // namespace
} // namespace pastframe::testing
