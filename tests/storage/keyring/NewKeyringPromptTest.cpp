// The whole keyring that holds the history's keys deleted while the store runs, against the real
// thing: gnome-keyring on a bus of the test's own, its password prompt (gcr-prompter) on the test
// desktop answered with keys as a user types them, and the store in a process of its own that
// follows the keyring's signals as the program does (KeyStoreProbe's keeper).
#include "tests/storage/session/PrivateBus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

const QString kPrompter = QStringLiteral("/usr/libexec/gcr-prompter");

// The store over the bus's keyring, one command or event a line (see KeyStoreProbe.cpp).
class Keeper {
public:
    // `askAgainAfterSeconds`: how soon a keyring that was not made is asked for again (the
    // program's ten minutes when not given).
    Keeper(const QString& root, QProcessEnvironment environment, std::optional<int> askAgainAfterSeconds = {}) {
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.tovermil.Pastframe.*.debug=false"));
        m_process.setProcessEnvironment(environment);
        // What the store logs goes with the test's output, where a failure is read.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("com.tovermil.Pastframe.test.keyring"), QStringLiteral("keeper"), root};
        if (askAgainAfterSeconds)
            arguments << QString::number(*askAgainAfterSeconds);
        m_process.start(QStringLiteral(KEY_STORE_PROBE_PATH), arguments);
        m_process.waitForStarted(10000);
    }
    ~Keeper() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }
    void send(const QByteArray& command) { m_process.write(command + '\n'); }
    // Every line up to and including the first that starts with one of `prefixes`; the lines so
    // far when none comes.
    QStringList until(const QStringList& prefixes) {
        QStringList lines;
        for (;;) {
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(60000))
                    return lines << QStringLiteral("(nothing more)");
            lines << QString::fromUtf8(m_process.readLine()).trimmed();
            for (const QString& prefix : prefixes)
                if (lines.last().startsWith(prefix))
                    return lines;
        }
    }
    QStringList until(const QString& prefix) { return until(QStringList{prefix}); }
    // Ends it as kill -9 does: no close, no last look at the keyring.
    void kill() {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Ends its input, as the program quits, and waits until the store has closed.
    QStringList quit() {
        m_process.closeWriteChannel();
        QStringList lines = until(QStringLiteral("closed"));
        m_process.waitForFinished(30000);
        return lines;
    }
    // Whether the process has ended (after quit(): within its half minute).
    bool ended() const { return m_process.state() == QProcess::NotRunning; }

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

// The visible window of the prompter `prompter`, other than `answeredBefore`: a prompt answered
// before may stay on screen for a moment after the next one came up. Looked for again until one
// shows: a search also fails when a window it reads goes meanwhile (the prompter's toolkit makes
// and drops windows as it starts). Empty when none comes.
QString promptWindow(qint64 prompter, const QString& answeredBefore) {
    const QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(prompter)};
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        QString found;
        run(QStringLiteral("xdotool"), search, &found);
        for (const QString& window : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (window != answeredBefore)
                return window;
        QThread::msleep(50);
    }
    return {};
}

// Waits until the prompter `prompter` shows no window any more: false when one stays.
bool promptWindowsGone(qint64 prompter) {
    const QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(prompter)};
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        QString found;
        run(QStringLiteral("xdotool"), search, &found);
        if (found.isEmpty())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// What the user does in the keyring's password prompt: choose a password for the new keyring, or
// turn it down. The prompt's window, empty when no prompt came up or the keys could not be sent.
enum class Answer { makeKeyring, turnDown };
QString answerPrompt(qint64 prompter, Answer answer, const QString& answeredBefore = {}) {
    QString window;
    // A window that goes before it is activated was a prompt that had just ended.
    for (int attempt = 0; attempt < 5 && window.isEmpty(); ++attempt) {
        const QString found = promptWindow(prompter, answeredBefore);
        if (found.isEmpty())
            return {};
        if (run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), found}))
            window = found;
    }
    if (window.isEmpty())
        return {};
    if (answer == Answer::turnDown)
        return run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}) ? window : QString();
    const QString password = QStringLiteral("new keyring password");
    const bool typed = run(QStringLiteral("xdotool"),
                           {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}) &&
                       run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Tab")}) &&
                       run(QStringLiteral("xdotool"),
                           {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}) &&
                       run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    return typed ? window : QString();
}

// The test's bus with an unlocked gnome-keyring and the keyring's password prompt, which shows on
// the test desktop.
class KeyringWithPrompt {
public:
    explicit KeyringWithPrompt(PrivateBus::Activation activation = PrivateBus::Activation::none) : m_bus(activation) {
        if (m_bus.address().isEmpty() || !m_bus.startKeyring(QByteArray("old keyring password")))
            return;
        QProcessEnvironment environment = m_bus.environment();
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        m_prompter.setProcessEnvironment(environment);
        // Its complaints (a prompt it could not show) go with the test's output.
        m_prompter.setProcessChannelMode(QProcess::ForwardedErrorChannel);

        // Ready once the prompter owns its name: a prompt the keyring asks for before then is
        // dismissed at once, since nothing on this bus could start a prompter for it.
        const std::optional<uint> owner = m_bus.startOwnerOf(QStringLiteral("org.gnome.keyring.SystemPrompter"),
                                                             m_prompter, std::chrono::minutes(1), [&] {
                                                                 m_prompter.start(kPrompter, {});
                                                                 return m_prompter.waitForStarted(10000);
                                                             });
        m_ready = owner && qint64(*owner) == m_prompter.processId();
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
    qint64 prompter() const { return m_prompter.processId(); }

    // The user chooses a password in the prompt the keyring shows for `keeper`, until the keyring
    // is made; then the lines `keeper` said, up to the first that starts with `awaited`. Now and
    // then gnome-keyring fails to make the keyring from the password its prompter passed on
    // ("couldn't create new collection: Cannot import an invalid key", from their key exchange);
    // a keeper that asks again at once then shows a new prompt, which is answered the same way.
    QStringList chooseNewKeyringPassword(Keeper& keeper, const QString& awaited, const QString& shownBefore = {}) {
        QStringList said;
        QString answered = shownBefore;
        for (int attempt = 0; attempt < 3; ++attempt) {
            answered = answerPrompt(prompter(), Answer::makeKeyring, answered);
            if (answered.isEmpty())
                return said << QStringLiteral("(no keyring prompt came up)");
            said << keeper.until(QStringLiteral("keyring "));
            if (said.last() == QStringLiteral("keyring made")) {
                // What the new keyring brings may come before the word that it was made.
                const auto isAwaited = [&](const QString& line) { return line.startsWith(awaited); };
                if (std::none_of(said.cbegin(), said.cend(), isAwaited))
                    said << keeper.until(awaited);
                return said;
            }
        }
        return said;
    }

    PrivateBus& bus() { return m_bus; }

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

// Stores `count` frames through `keeper`: whether each was stored.
bool storeFrames(Keeper& keeper, int count) {
    for (int i = 0; i < count; ++i) {
        keeper.send("frame");
        if (keeper.until(QStringLiteral("stored")).last() != QStringLiteral("stored"))
            return false;
    }
    return true;
}

// The start after a run whose keys went back into a keyring: no note of a key lost is left, and the
// history opens with every one of its `frames`, nothing set aside.
void expectTheNextStartOpensTheWholeHistory(const QString& folder, const QProcessEnvironment& environment, int frames) {
    const QString root = folder + QStringLiteral("/Memory");
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/.key-in-no-keyring")));
    Keeper next(root, environment);
    const QStringList opened = next.until(QStringLiteral("opened"));
    EXPECT_EQ(opened.last(), QStringLiteral("opened")) << opened.join(u'|').toStdString();
    next.send("count");
    EXPECT_EQ(next.until(QStringLiteral("frames")).last(), QStringLiteral("frames %1").arg(frames));
    EXPECT_TRUE(setAsideIn(folder).isEmpty());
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
        Keeper keeper(root, keyring.environment(), 0);
        ASSERT_TRUE(keeper.until(QStringLiteral("opened")).contains(QStringLiteral("watching")));
        ASSERT_TRUE(storeFrames(keeper, 3));
        ASSERT_TRUE(keyring.deleteDefaultKeyring());
        // No frame is stored meanwhile: the keyring's own signal brings the look.
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news noKeyring"));
        const QStringList news = keyring.chooseNewKeyringPassword(keeper, QStringLiteral("news"));
        EXPECT_EQ(news.filter(QRegularExpression(QStringLiteral("^news "))).value(0),
                  QStringLiteral("news writtenBack"))
            << news.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(keeper.quit().last(), QStringLiteral("closed"));
    }
    expectTheNextStartOpensTheWholeHistory(folder.path(), keyring.environment(), 3);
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
        ASSERT_TRUE(storeFrames(keeper, 1));
        ASSERT_TRUE(keyring.deleteDefaultKeyring());
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news noKeyring"));
        ASSERT_FALSE(answerPrompt(keyring.prompter(), Answer::turnDown).isEmpty()) << "no keyring prompt came up";
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news keyringRefused"));
        keeper.quit();
    }
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/.key-in-no-keyring")));

    Keeper next(root, keyring.environment(), 0);
    const QStringList failed = next.until(QStringLiteral("failed"));
    // StoreFailureCause::noKeyring
    EXPECT_TRUE(failed.last().startsWith(QStringLiteral("failed 2 "))) << failed.last().toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("earlier key lost"))) << failed.join(QLatin1Char('|')).toStdString();
    const QStringList opened = keyring.chooseNewKeyringPassword(next, QStringLiteral("opened"));
    ASSERT_TRUE(opened.contains(QStringLiteral("opened"))) << opened.join(QLatin1Char('|')).toStdString();
    // SetAsideHistory::Reason::keyNotInKeyring
    EXPECT_TRUE(opened.contains(QStringLiteral("set aside 3"))) << opened.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(setAsideIn(folder.path()).size(), 1);
}

// The keyring goes away while its question for a new keyring waits for the user: replaced by
// another (--replace), or killed as in a crash, after which the bus starts another at the next call.
// The question of the keyring that went is given up at once, and the keyring that answers next is
// asked in turn: its login keyring takes the key when it has one, else its own prompt asks and the
// user's answer takes it. Nothing starts a keyring of the bus's own while one replaces another. The
// next start opens the whole history and sets nothing aside.
TEST(NewKeyringPrompt, AKeyringGoneWhileItAsksLeavesTheQuestionToTheNextKeyringWhichTakesTheKey) {
    enum class Next { replacedWithLoginKeyring, replacedWithoutKeyring, killed };
    struct Case {
        const char* name;
        Next next;
        bool asksAgain;
    };
    const Case cases[] = {
        {"replaced by a keyring with a login keyring", Next::replacedWithLoginKeyring, false},
        {"replaced by a keyring with none", Next::replacedWithoutKeyring, true},
        {"killed, and the bus starts one with none", Next::killed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyringWithPrompt keyring(PrivateBus::Activation::keyring);
        REQUIRE_KEYRING_WITH_PROMPT(keyring);
        TemporaryFolder folder;
        const QString root = folder.filePath(QStringLiteral("Memory"));
        {
            Keeper keeper(root, keyring.environment(), 0);
            ASSERT_TRUE(keeper.until(QStringLiteral("opened")).contains(QStringLiteral("watching")));
            ASSERT_TRUE(storeFrames(keeper, 2));
            ASSERT_TRUE(keyring.deleteDefaultKeyring());
            ASSERT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news noKeyring"));
            const QString firstPrompt = promptWindow(keyring.prompter(), {});
            ASSERT_FALSE(firstPrompt.isEmpty()) << "no keyring prompt came up";

            switch (c.next) {
            case Next::replacedWithLoginKeyring:
                ASSERT_TRUE(keyring.bus().replaceKeyring(QByteArray("new login password")));
                break;
            case Next::replacedWithoutKeyring:
                ASSERT_TRUE(keyring.bus().replaceKeyring(std::nullopt));
                break;
            case Next::killed:
                ASSERT_TRUE(keyring.bus().killKeyring());
                break;
            }
            // SecretStatus::serviceGone
            const QStringList givenUp = keeper.until(QStringLiteral("keyring "));
            EXPECT_EQ(givenUp.last(), QStringLiteral("keyring not made -67585")) << givenUp.join(u'|').toStdString();

            QStringList said;
            if (c.asksAgain) {
                said = keyring.chooseNewKeyringPassword(keeper, QStringLiteral("news"), firstPrompt);
            } else {
                said = keeper.until(QStringLiteral("news"));
            }
            EXPECT_EQ(said.filter(QRegularExpression(QStringLiteral("^news "))).value(0),
                      QStringLiteral("news writtenBack"))
                << said.join(u'|').toStdString();
            EXPECT_EQ(keeper.quit().last(), QStringLiteral("closed"));
            EXPECT_TRUE(keeper.ended());
        }
        expectTheNextStartOpensTheWholeHistory(folder.path(), keyring.environment(), 2);
    }
}

// The program quits while the keyring's question waits: the quit never waits for the user, for a
// keyring that has gone, nor for more than a moment for one that stopped answering. The store closes
// and the process ends, and a keyring still there takes its prompt off the screen.
TEST(NewKeyringPrompt, AQuitWhileTheQuestionWaitsEndsTheProgramWhateverBecameOfTheKeyring) {
    enum class Keyring { stillThere, killed, stopped };
    for (const Keyring state : {Keyring::stillThere, Keyring::killed, Keyring::stopped}) {
        SCOPED_TRACE(int(state));
        KeyringWithPrompt keyring;
        REQUIRE_KEYRING_WITH_PROMPT(keyring);
        TemporaryFolder folder;
        Keeper keeper(folder.filePath(QStringLiteral("Memory")), keyring.environment());
        keeper.until(QStringLiteral("opened"));
        ASSERT_TRUE(storeFrames(keeper, 1));
        ASSERT_TRUE(keyring.deleteDefaultKeyring());
        ASSERT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news noKeyring"));
        ASSERT_FALSE(promptWindow(keyring.prompter(), {}).isEmpty()) << "no keyring prompt came up";
        if (state == Keyring::killed) {
            ASSERT_TRUE(keyring.bus().killKeyring());
        }
        if (state == Keyring::stopped) {
            ASSERT_TRUE(keyring.bus().pauseKeyring(true));
        }

        // Each call to a keyring that does not answer is given up after SecretServiceItemStore's
        // five seconds, where D-Bus alone waits 25 s for each of several.
        EXPECT_EQ(keeper.quit().last(), QStringLiteral("closed"));
        EXPECT_TRUE(keeper.ended()) << "the process went on after its store closed";
        if (state == Keyring::stopped)
            keyring.bus().pauseKeyring(false);
        if (state != Keyring::killed) {
            EXPECT_TRUE(promptWindowsGone(keyring.prompter())) << "the withdrawn question's prompt stayed";
        }
    }
}

// Killed while the key is in no keyring, as kill -9 ends it: no close, and no word of it but the note
// the store left beside the history. The next start says at once that the key of the history recorded
// until then was lost with its keyring, before there is a keyring to open anything with.
TEST(NewKeyringPrompt, KilledWhileTheKeyIsInNoKeyringTheNextStartSaysAtOnceThatTheKeyWasLost) {
    KeyringWithPrompt keyring;
    REQUIRE_KEYRING_WITH_PROMPT(keyring);
    TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("Memory"));
    {
        Keeper keeper(root, keyring.environment());
        keeper.until(QStringLiteral("opened"));
        ASSERT_TRUE(storeFrames(keeper, 1));
        ASSERT_TRUE(keyring.deleteDefaultKeyring());
        EXPECT_EQ(keeper.until(QStringLiteral("news")).last(), QStringLiteral("news noKeyring"));
        keeper.kill();
    }
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("/.key-in-no-keyring")));

    Keeper next(root, keyring.environment());
    const QStringList said = next.until(QStringLiteral("failed"));
    // StoreFailureCause::noKeyring
    EXPECT_TRUE(said.last().startsWith(QStringLiteral("failed 2 "))) << said.last().toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("earlier key lost"))) << said.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(setAsideIn(folder.path()).isEmpty()) << "nothing is set aside before there is a keyring";
}

} // namespace
} // namespace pastframe::testing
