// The key store against a real Secret Service: the test desktop's gnome-keyring, and private
// session buses where the keyring is missing or locked.
#include "engine/StoreFailure.h"
#include "storage/AEAD.h"
#include "storage/EncryptionError.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StopDeadline.h"
#include "storage/secret/SecretServiceItemStore.h"

#include "tests/storage/session/PrivateBus.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TemporaryFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace pastframe {
namespace {

using testing::PrivateBus;

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// A service name of its own per test, so tests never see each other's items.
QString freshService() {
    return QStringLiteral("com.tovermil.Pastframe.test.") + QUuid::createUuid().toString(QUuid::Id128);
}

bool testKeyringRunning() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(kSecrets).value();
}

#define REQUIRE_TEST_KEYRING()                                                                                         \
    if (!testKeyringRunning())                                                                                         \
    GTEST_SKIP() << "no Secret Service (org.freedesktop.secrets) on the session bus; run inside "                      \
                    "scripts/test-session.sh"

// One run of the key store in its own process: "key <id> <length>" or "error <kind> <status>";
// with `discard`, "discarded" or the error. `said` gets the log lines a user's log shows (info and
// above).
enum class ProbeAction { readOrMake, discard };
QString runProbe(const QString& service, QProcessEnvironment environment, QString* said = nullptr,
                 ProbeAction action = ProbeAction::readOrMake) {
    QProcess probe;
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.tovermil.Pastframe.*.debug=false"));
    probe.setProcessEnvironment(environment);
    QStringList arguments{service};
    if (action == ProbeAction::discard)
        arguments.append(QStringLiteral("discard"));
    probe.start(QStringLiteral(KEY_STORE_PROBE_PATH), arguments);
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
        return QStringLiteral("probe hung");
    }
    if (said)
        *said = QString::fromUtf8(probe.readAllStandardError()).trimmed();
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

TEST(SecretServiceKeyStore, AKeyIsMadeOnceAndReadBackWithTheSameBytes) {
    REQUIRE_TEST_KEYRING();
    const QString service = freshService();
    const EncryptionKeyRecord made =
        EncryptionKeyStore(std::make_shared<SecretServiceItemStore>(), service).loadOrCreateSealingKey();
    EXPECT_EQ(made.key.size(), 32);

    EncryptionKeyStore later(std::make_shared<SecretServiceItemStore>(), service);
    EXPECT_EQ(later.loadOrCreateSealingKey(), made);
    const QByteArray database = later.loadOrCreateDatabaseKey();
    EXPECT_NE(database, made.key);
    EXPECT_EQ(later.loadOrCreateDatabaseKey(), database);
}

TEST(SecretServiceKeyStore, BinarySecretsRoundTripAndASecondAddKeepsTheFirst) {
    REQUIRE_TEST_KEYRING();
    SecretServiceItemStore items;
    const QString service = freshService();
    const QByteArray first("\x00\x01\xfe\xff\x00 binary \x80\xc3", 14);
    EXPECT_EQ(items.lookup(service, QStringLiteral("a")).status, SecretStatus::itemNotFound);
    ASSERT_EQ(items.add(service, QStringLiteral("a"), QStringLiteral("FIRST-ID"), first), SecretStatus::success);

    EXPECT_EQ(items.add(service, QStringLiteral("a"), QStringLiteral("SECOND-ID"), QByteArray(32, 's')),
              SecretStatus::duplicateItem);
    const SecretLookup found = items.lookup(service, QStringLiteral("a"));
    EXPECT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(found.data, first);
    EXPECT_EQ(found.label, QStringLiteral("FIRST-ID"));
    EXPECT_EQ(items.lookup(service, QStringLiteral("b")).status, SecretStatus::itemNotFound) << "accounts are separate";
}

TEST(SecretServiceKeyStore, ProcessesStartingTogetherSettleOnOneKey) {
    REQUIRE_TEST_KEYRING();
    const QString service = freshService();
    std::vector<std::unique_ptr<QProcess>> probes;
    for (int i = 0; i < 4; ++i) {
        probes.push_back(std::make_unique<QProcess>());
        probes.back()->start(QStringLiteral(KEY_STORE_PROBE_PATH), {service});
    }
    QStringList outputs;
    for (auto& probe : probes) {
        ASSERT_TRUE(probe->waitForFinished(30000));
        outputs.append(QString::fromUtf8(probe->readAllStandardOutput()).trimmed());
    }
    const QString stored = runProbe(service, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(stored.startsWith(QStringLiteral("key "))) << stored.toStdString();
    for (const QString& output : outputs)
        EXPECT_EQ(output, stored);
}

TEST(SecretServiceKeyStore, NoSessionBusIsUnavailable) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    testing::TemporaryFolder folder;
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus-here")));
    environment.remove(QStringLiteral("DISPLAY"));
    QString said;
    EXPECT_EQ(runProbe(freshService(), environment, &said),
              QStringLiteral("error 0 %1").arg(SecretStatus::notAvailable));
    EXPECT_TRUE(said.isEmpty()) << "the error says it; the attempt writes no log line of its own: " << qPrintable(said);
}

TEST(SecretServiceKeyStore, ABusWithoutASecretServiceIsUnavailable) {
    PrivateBus bus;
    REQUIRE_PRIVATE_BUS(bus);
    QString said;
    EXPECT_EQ(runProbe(freshService(), bus.environment(), &said),
              QStringLiteral("error 0 %1").arg(SecretStatus::notAvailable));
    EXPECT_TRUE(said.isEmpty()) << "the error says it; the attempt writes no log line of its own: " << qPrintable(said);
}

// A keyring that holds our key but was not unlocked must not be answered with a new key:
// that key would replace the one the stored history is encrypted with.
TEST(SecretServiceKeyStore, ALockedKeyringIsUnavailableAndGetsNoNewKey) {
    PrivateBus bus;
    REQUIRE_PRIVATE_BUS(bus);
    const QString service = freshService();
    if (!bus.startKeyring(QByteArray("correct horse")))
        GTEST_SKIP() << "gnome-keyring-daemon did not start on a private bus";
    const QString made = runProbe(service, bus.environment());
    ASSERT_TRUE(made.startsWith(QStringLiteral("key "))) << made.toStdString();

    ASSERT_TRUE(bus.startKeyring(std::nullopt)) << "the keyring did not come back locked";
    QString said;
    const QString locked = runProbe(service, bus.environment(), &said);
    EXPECT_EQ(locked, QStringLiteral("error 0 %1").arg(SecretStatus::interactionNotAllowed));
    // Asked every half minute while it stays locked: the error is said by whoever waits for it.
    EXPECT_TRUE(said.isEmpty()) << "an attempt on a locked keyring writes no log line of its own: " << qPrintable(said);
    EXPECT_EQ(runProbe(freshService(), bus.environment()),
              QStringLiteral("error 0 %1").arg(SecretStatus::interactionNotAllowed))
        << "a locked keyring makes no key for a new account either";

    EXPECT_EQ(runProbe(service, bus.environment(), nullptr, ProbeAction::discard),
              QStringLiteral("error 0 %1").arg(SecretStatus::interactionNotAllowed))
        << "a locked key is not passed off as removed";

    ASSERT_TRUE(bus.startKeyring(QByteArray("correct horse")));
    EXPECT_EQ(runProbe(service, bus.environment()), made) << "the original key is still the one stored";
    EXPECT_EQ(runProbe(service, bus.environment(), nullptr, ProbeAction::discard), QStringLiteral("discarded"));
    const QString remade = runProbe(service, bus.environment());
    EXPECT_TRUE(remade.startsWith(QStringLiteral("key "))) << remade.toStdString();
    EXPECT_NE(remade, made) << "a new key under a new id";
}

// A keyring that stops answering is asked again and again while it stays so (a look at the keys
// every half minute, an opening tried again): the log says so once, not at every call, whether the
// call ran out its own time or its caller's.
TEST(SecretServiceKeyStore, AKeyringThatStopsAnsweringIsLoggedOnceNotAtEveryCall) {
    PrivateBus bus;
    REQUIRE_PRIVATE_BUS(bus);
    if (!bus.startKeyring(QByteArray("correct horse")))
        GTEST_SKIP() << "gnome-keyring-daemon did not start on a private bus";
    // Each test runs in a process of its own, whose first call to the keyring is this test's.
    const QByteArray ownBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
    const auto restoreBus = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", ownBus); });
    SecretServiceItemStore items(nullptr, std::chrono::milliseconds(300));
    const QString service = freshService();
    ASSERT_EQ(items.add(service, QStringLiteral("a"), QStringLiteral("id"), QByteArray("bytes")),
              SecretStatus::success);

    ASSERT_TRUE(bus.pauseKeyring(true));
    const auto resume = qScopeGuard([&] { bus.pauseKeyring(false); });
    testing::LogCapture log;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items.lookup(service, QStringLiteral("a")).status, SecretStatus::notAvailable);
    {
        const StopDeadline callersTime(std::chrono::milliseconds(50));
        EXPECT_EQ(
            items.replace(service, QStringLiteral("a"), QStringLiteral("id"), QByteArray("other"), callersTime.token()),
            SecretStatus::notAvailable);
    }
    const QStringList said = log.messages(QStringLiteral("com.tovermil.Pastframe.storage"));
    EXPECT_EQ(said.filter(QStringLiteral("does not answer")).size(), 1) << said.join(QLatin1Char('\n')).toStdString();
}

// Deleting all data leaves the keyring with new keys only: the old items are removed, not hidden
// behind new ones, and a picture sealed before no longer opens with the key stored.
TEST(SecretServiceKeyStore, DeletingAllDataLeavesOnlyNewKeysInTheKeyring) {
    REQUIRE_TEST_KEYRING();
    const QString service = freshService();
    auto items = std::make_shared<SecretServiceItemStore>();
    auto keys = std::make_shared<EncryptionKeyStore>(items, service);
    testing::TemporaryFolder folder;
    SQLiteFrameStoreOptions options;
    options.rootPath = folder.filePath(QStringLiteral("Memory"));
    options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    frame.capturedAt = dateFromSecondsSince1970(1'780'000'000.0);
    frame.image = QImage(32, 18, QImage::Format_RGB32);
    frame.image.fill(Qt::darkCyan);
    frame.pixelSize = QSizeF(32, 18);
    SQLiteFrameStore(keys, options).persistFrame(frame);
    const QString picture = options.rootPath + QStringLiteral("/Thumbnails/") +
                            frame.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".enc");
    QFile original(picture);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly)) << picture.toStdString();
    const QByteArray backup = original.readAll();
    const SecretLookup sealingBefore = items->lookup(service, keys->account());
    const SecretLookup databaseBefore = items->lookup(service, keys->databaseAccount());
    ASSERT_EQ(sealingBefore.status, SecretStatus::success);
    ASSERT_EQ(databaseBefore.status, SecretStatus::success);

    SQLiteFrameStore(keys, options).deleteAllData();
    const EncryptionKeyRecord sealing = keys->loadOrCreateSealingKey();
    const SecretLookup databaseAfter = items->lookup(service, keys->databaseAccount());
    EXPECT_NE(sealing.id, sealingBefore.label);
    EXPECT_NE(sealing.key, sealingBefore.data);
    ASSERT_EQ(databaseAfter.status, SecretStatus::success);
    EXPECT_NE(databaseAfter.label, databaseBefore.label);
    EXPECT_NE(databaseAfter.data, databaseBefore.data);
    EXPECT_ANY_THROW(AEAD::open(AEAD::decodeFile(backup), sealing.key, AEAD::thumbnailAssociatedData(frame.id)));

    EXPECT_EQ(items->lookup(service, keys->pendingDatabaseAccount()).status, SecretStatus::itemNotFound)
        << "no key to come is left behind";
    for (const QString& account : {keys->account(), keys->databaseAccount()}) {
        EXPECT_EQ(items->remove(service, account), SecretStatus::success);
        EXPECT_EQ(items->lookup(service, account).status, SecretStatus::itemNotFound);
    }
    EXPECT_EQ(items->remove(service, keys->account()), SecretStatus::success) << "nothing left to remove is no failure";
}

// What a user does from a terminal: `secret-tool clear service ... account ...`. False when the
// tool is missing or fails.
bool clearWithSecretTool(const QString& service, const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("clear"), QStringLiteral("service"), service, QStringLiteral("account"), account});
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The item of either key removed from the real keyring while a store holds the key, during the
// recording or as the store closes: the keyring holds the key again, and the next start opens every
// frame and picture instead of setting the history aside.
TEST(SecretServiceKeyStore, AKeyItemClearedWhileTheStoreRunsIsWrittenBackAndNoFrameIsLost) {
    REQUIRE_TEST_KEYRING();
    struct Case {
        const char* name;
        bool databaseKey;
        bool whileRecording;
    };
    for (const Case& c :
         {Case{"database key, while recording", true, true}, Case{"database key, while quitting", true, false},
          Case{"sealing key, while recording", false, true}, Case{"sealing key, while quitting", false, false}}) {
        SCOPED_TRACE(c.name);
        const QString service = freshService();
        auto items = std::make_shared<SecretServiceItemStore>();
        auto keys = std::make_shared<EncryptionKeyStore>(items, service);
        const QString account = c.databaseKey ? keys->databaseAccount() : keys->account();
        testing::TemporaryFolder folder;
        SQLiteFrameStoreOptions options;
        options.rootPath = folder.filePath(QStringLiteral("Memory"));
        options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
        options.keyItemsInterval = std::chrono::milliseconds(0);
        QList<QUuid> ids;
        const auto record = [&](SQLiteFrameStore& store) {
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = dateFromSecondsSince1970(1'780'000'000.0 + ids.size());
            frame.image = QImage(32, 18, QImage::Format_RGB32);
            frame.image.fill(Qt::darkCyan);
            frame.pixelSize = QSizeF(32, 18);
            ids << store.persistFrame(frame).id;
        };
        {
            SQLiteFrameStore store(keys, options);
            for (int i = 0; i < 3; ++i)
                record(store);
            // The look at the keyring each frame queues has run: the item is cleared after it, as
            // the test means, not before it (which writes it back at once).
            store.finishKeyringLooks();
            const SecretLookup held = items->lookup(service, account);
            ASSERT_EQ(held.status, SecretStatus::success);
            ASSERT_TRUE(clearWithSecretTool(service, account)) << "secret-tool clear failed";
            ASSERT_EQ(items->lookup(service, account).status, SecretStatus::itemNotFound);
            if (c.whileRecording) {
                record(store);
                store.finishKeyringLooks(); // after the look the write queued
                const SecretLookup back = items->lookup(service, account);
                EXPECT_EQ(back.status, SecretStatus::success) << "written back while the store runs";
                EXPECT_EQ(back.data, held.data);
            }
        }
        const SecretLookup after = items->lookup(service, account);
        EXPECT_EQ(after.status, SecretStatus::success);

        SQLiteFrameStore reopened(std::make_shared<EncryptionKeyStore>(items, service), options);
        EXPECT_FALSE(reopened.takeHistorySetAsideAtOpening()) << "the history was set aside";
        EXPECT_EQ(reopened.recentFrames(100).size(), ids.size());
        for (const QUuid& id : ids)
            EXPECT_TRUE(reopened.thumbnailJPEG(id)) << "a picture does not open with the key in the keyring";
        reopened.shutdown();
        for (const QString& used : {keys->account(), keys->databaseAccount()})
            items->remove(service, used);
    }
}

// A store over the real keyring in a process of its own, driven one command at a time (see
// KeyStoreProbe.cpp): it outlives keyrings that are locked and unlocked under it.
class StoreProbe {
public:
    StoreProbe(const QString& service, const QString& root, QProcessEnvironment environment) {
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.tovermil.Pastframe.*.debug=false"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(KEY_STORE_PROBE_PATH), {service, QStringLiteral("store"), root});
        m_process.waitForStarted(10000);
    }
    ~StoreProbe() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString ask(const QByteArray& command) {
        m_process.write(command + '\n');
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(60000))
                return QStringLiteral("no answer");
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

QString failedWith(StoreFailureCause cause) {
    return QStringLiteral("failed %1 ").arg(int(cause));
}

// Delete All Data with the keyring locked, then a full disk once it is unlocked: every attempt is
// refused with its true cause, the database file always opens with a key that the keyring holds,
// and once there is room the history records again and opens at the next start.
TEST(SecretServiceKeyStore, NewKeysAfterALockedKeyringAndAFullDiskAgreeWithTheFile) {
    PrivateBus bus;
    REQUIRE_PRIVATE_BUS(bus);
    testing::SmallDisk disk(bus.folder() + QStringLiteral("/disk"), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.reason().toStdString();
    if (!bus.startKeyring(QByteArray("correct horse")))
        GTEST_SKIP() << "gnome-keyring-daemon did not start on a private bus";
    const QString service = freshService();
    const QString root = bus.folder() + QStringLiteral("/disk/Memory");
    {
        StoreProbe probe(service, root, bus.environment());
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(probe.ask("frame"), QStringLiteral("stored"));

        ASSERT_TRUE(bus.startKeyring(std::nullopt)) << "the keyring did not come back locked";
        EXPECT_EQ(probe.ask("delete"), QStringLiteral("deleted"));
        EXPECT_EQ(probe.ask("count"), QStringLiteral("frames 0"));
        EXPECT_TRUE(probe.ask("frame").startsWith(failedWith(StoreFailureCause::keyringLocked)));

        disk.fill();
        ASSERT_TRUE(bus.startKeyring(QByteArray("correct horse")));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QString answer = probe.ask("frame");
            EXPECT_TRUE(answer.startsWith(failedWith(StoreFailureCause::diskFull))) << answer.toStdString();
            EXPECT_EQ(probe.ask("agree"), QStringLiteral("agrees"));
        }
        disk.free();
        EXPECT_EQ(probe.ask("frame"), QStringLiteral("stored"));
        EXPECT_EQ(probe.ask("agree"), QStringLiteral("agrees"));
    }
    StoreProbe next(service, root, bus.environment());
    EXPECT_EQ(next.ask("count"), QStringLiteral("frames 1"));
    EXPECT_EQ(next.ask("frame"), QStringLiteral("stored"));
    EXPECT_EQ(next.ask("agree"), QStringLiteral("agrees"));
}

} // namespace
} // namespace pastframe
