// Asks the real keyring for the sealing key of one service and prints the outcome:
// "key <id> <length>" or "error <kind> <status>". The key itself is never printed. With "discard"
// after the service it removes the sealing key instead, as deleting all data does, and prints
// "discarded" or the error.
//
// With "store ROOT" after the service it runs a store in ROOT over the keyring and answers one line
// for each command it reads: "frame" stores a frame ("stored"), "delete" deletes all data
// ("deleted"), either "failed <cause> <description>" with the StoreFailureCause's number; "count"
// says "frames <n>"; "agree" says "agrees" when the database file in place opens with a key that
// the keyring holds, else "disagrees".
//
// With "keeper ROOT" it runs the store as the program does, following the keyring's signals and
// asking for a new keyring where there is none, with an event loop: it reads the same commands
// ("frame", "count") and says "news <what>" by itself whenever the store tells what became of its
// keys' items; "opened" (after "set aside <reason>" when the opening set the history aside) or
// "failed <cause> <description>" for each attempt at opening, tried again at each change of the
// keyring, and "keyring made" or "keyring not made <status>" when the keyring answers the store's
// request for a new keyring. An opening that finds that the last run ended while the key was in no
// keyring says first "earlier key lost", "earlier key set aside" or "earlier key back". It ends,
// closing the store, at the end of its input. A number of
// seconds after ROOT replaces the program's wait before a keyring not made is asked for again.
#include "storage/EncryptionError.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/KeyringChanges.h"
#include "storage/NewKeyringRequest.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/secret/SecretServiceItemStore.h"
#include "storage/secret/SecretServiceWatch.h"

#include <QCoreApplication>
#include <QImage>
#include <QSocketNotifier>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

bool fileAgreesWithKeyring(pastframe::EncryptionKeyStore& keys, const QString& root) {
    for (const QString& account : {keys.databaseAccount(), keys.pendingDatabaseAccount()}) {
        try {
            const std::optional<pastframe::EncryptionKeyRecord> stored = keys.readItem(account);
            if (!stored)
                continue;
            pastframe::SQLiteDatabase(root + QStringLiteral("/index.db"), stored->key)
                .prepare(QStringLiteral("SELECT COUNT(*) FROM frames;"))
                .step();
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

int runStore(const std::shared_ptr<pastframe::EncryptionKeyStore>& keys, const QString& root) {
    pastframe::SQLiteFrameStoreOptions options;
    options.rootPath = root;
    options.ffmpegPath = root + QStringLiteral(".no-ffmpeg");
    pastframe::SQLiteFrameStore store(keys, options);
    const auto answer = [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    const auto failed = [&](const std::exception& error) {
        answer(QStringLiteral("failed %1 %2")
                   .arg(int(pastframe::storeFailureCauseOf(error)))
                   .arg(pastframe::describeError(error)));
    };
    int stored = 0;
    for (std::string command; std::getline(std::cin, command);) {
        try {
            if (command == "frame") {
                pastframe::MemoryFrame frame;
                frame.id = QUuid::createUuid();
                frame.capturedAt = pastframe::dateFromSecondsSince1970(1'780'000'000.0 + stored++);
                frame.text = QStringLiteral("probe frame %1").arg(stored);
                frame.image = QImage(48, 27, QImage::Format_RGB32);
                frame.image.fill(qRgb(stored % 256, 80, 200));
                frame.pixelSize = QSizeF(48, 27);
                store.persistFrame(frame);
                answer(QStringLiteral("stored"));
            } else if (command == "delete") {
                store.deleteAllData();
                answer(QStringLiteral("deleted"));
            } else if (command == "count") {
                answer(QStringLiteral("frames %1").arg(store.recentFrames(1'000'000).size()));
            } else if (command == "agree") {
                answer(fileAgreesWithKeyring(*keys, root) ? QStringLiteral("agrees") : QStringLiteral("disagrees"));
            } else {
                answer(QStringLiteral("unknown command"));
            }
        } catch (const std::exception& error) {
            failed(error);
        }
    }
    return 0;
}

const char* newsName(pastframe::StoreOpening::KeyItemNews news) {
    using News = pastframe::StoreOpening::KeyItemNews;
    switch (news) {
    case News::writtenBack:
        return "writtenBack";
    case News::notWrittenBack:
        return "notWrittenBack";
    case News::noKeyring:
        return "noKeyring";
    case News::keyringRefused:
        return "keyringRefused";
    case News::deletedWithHistory:
        return "deletedWithHistory";
    case News::keysReplaced:
        return "keysReplaced";
    }
    return "unknown";
}

const char* lastRunKeyName(pastframe::StoreOpening::LastRunKeyNews news) {
    using News = pastframe::StoreOpening::LastRunKeyNews;
    switch (news) {
    case News::lost:
        return "lost";
    case News::lostAndSetAside:
        return "set aside";
    case News::back:
        return "back";
    case News::deletedAnyway:
        return "deleted anyway";
    }
    return "unknown";
}

// The keyring's items, saying what became of each request for a new keyring.
class ReportingItems : public pastframe::SecretItemStoring {
public:
    ReportingItems(std::shared_ptr<pastframe::SecretItemStoring> items, std::function<void(const QString&)> say)
        : m_items(std::move(items)), m_say(std::move(say)) {}
    pastframe::SecretLookup lookup(const QString& service, const QString& account,
                                   std::stop_token giveUp = {}) override {
        return m_items->lookup(service, account, giveUp);
    }
    int add(const QString& service, const QString& account, const QString& label, const QByteArray& data,
            std::stop_token giveUp = {}) override {
        return m_items->add(service, account, label, data, giveUp);
    }
    int replace(const QString& service, const QString& account, const QString& label, const QByteArray& data,
                std::stop_token giveUp = {}) override {
        return m_items->replace(service, account, label, data, giveUp);
    }
    int remove(const QString& service, const QString& account) override { return m_items->remove(service, account); }
    int createDefaultCollection(std::stop_token stop) override {
        const int status = m_items->createDefaultCollection(stop);
        m_say(status == pastframe::SecretStatus::success ? QStringLiteral("keyring made")
                                                         : QStringLiteral("keyring not made %1").arg(status));
        return status;
    }

private:
    const std::shared_ptr<pastframe::SecretItemStoring> m_items;
    const std::function<void(const QString&)> m_say;
};

int runKeeper(const QString& service, const QString& root, std::chrono::milliseconds askAgainAfter) {
    const auto answer = [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    auto changes = std::make_shared<pastframe::KeyringChanges>();
    auto handover = std::make_shared<pastframe::SecretServiceHandover>();
    const pastframe::SecretServiceWatch watch(changes, handover);
    // Said from the request's own thread: one printf is one whole line.
    auto items =
        std::make_shared<ReportingItems>(std::make_shared<pastframe::SecretServiceItemStore>(handover), answer);
    auto newKeyring = std::make_shared<pastframe::NewKeyringRequest>(items, changes, askAgainAfter);
    auto keys = std::make_shared<pastframe::EncryptionKeyStore>(
        items, service, pastframe::EncryptionKeyStore::kDefaultAccount, newKeyring);
    pastframe::SQLiteFrameStoreOptions options;
    options.rootPath = root;
    options.ffmpegPath = root + QStringLiteral(".no-ffmpeg");
    options.keyringChanges = changes;
    options.opening = std::make_shared<pastframe::StoreOpening>(pastframe::StoreOpening::Listeners{
        {},
        {},
        [&](pastframe::StoreOpening::KeyItemNews news) { answer(QStringLiteral("news ") + newsName(news)); },
        [&](pastframe::StoreOpening::LastRunKeyNews news) {
            answer(QStringLiteral("earlier key ") + lastRunKeyName(news));
        }});
    answer(watch.isWatching() ? QStringLiteral("watching") : QStringLiteral("not watching"));
    // An opening that fails is tried again whenever the keyring changes, as the program tries again
    // every half minute: the keyring the opening asked for may come meanwhile.
    std::unique_ptr<pastframe::SQLiteFrameStore> store;
    pastframe::KeyringChanges::Subscription retries;
    const auto open = [&] {
        if (store)
            return;
        try {
            store = std::make_unique<pastframe::SQLiteFrameStore>(keys, options);
            if (const std::optional<pastframe::SetAsideHistory> setAside = store->takeHistorySetAsideAtOpening())
                answer(QStringLiteral("set aside %1").arg(int(setAside->reason)));
            answer(QStringLiteral("opened"));
        } catch (const std::exception& error) {
            answer(QStringLiteral("failed %1 %2")
                       .arg(int(pastframe::storeFailureCauseOf(error)))
                       .arg(pastframe::describeError(error)));
        }
    };
    // Queued even when told on this thread: a listener may not subscribe while the change is told.
    retries = changes->subscribe(
        [&] { QMetaObject::invokeMethod(QCoreApplication::instance(), open, Qt::QueuedConnection); });
    open();
    int stored = 0;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    const auto handle = [&](const std::string& command) {
        if (!store) {
            answer(QStringLiteral("not open"));
            return;
        }
        try {
            if (command == "frame") {
                pastframe::MemoryFrame frame;
                frame.id = QUuid::createUuid();
                frame.capturedAt = pastframe::dateFromSecondsSince1970(1'780'000'000.0 + stored++);
                frame.image = QImage(48, 27, QImage::Format_RGB32);
                frame.image.fill(qRgb(stored % 256, 80, 200));
                frame.pixelSize = QSizeF(48, 27);
                store->persistFrame(frame);
                answer(QStringLiteral("stored"));
            } else if (command == "count") {
                answer(QStringLiteral("frames %1").arg(store->recentFrames(1'000'000).size()));
            } else {
                answer(QStringLiteral("unknown command"));
            }
        } catch (const std::exception& error) {
            answer(QStringLiteral("failed %1").arg(pastframe::describeError(error)));
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // Lines that came together wait in the stream's buffer, not on the descriptor.
        do {
            std::string command;
            if (!std::getline(std::cin, command)) {
                input.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            handle(command);
        } while (std::cin.rdbuf()->in_avail() > 0);
    });
    QCoreApplication::exec();
    retries = {};
    if (store)
        store->shutdown();
    answer(QStringLiteral("closed"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: key_store_probe SERVICE [discard | store ROOT | keeper ROOT [SECONDS]]\n");
        return 2;
    }
    if (argc > 3 && qstrcmp(argv[2], "keeper") == 0)
        return runKeeper(QString::fromUtf8(argv[1]), QString::fromLocal8Bit(argv[3]),
                         argc > 4 ? std::chrono::seconds(std::atoi(argv[4]))
                                  : pastframe::StoreOpening::kKeyringAskedAgainAfter);
    auto store = std::make_shared<pastframe::EncryptionKeyStore>(std::make_shared<pastframe::SecretServiceItemStore>(),
                                                                 QString::fromUtf8(argv[1]));
    try {
        if (argc > 3 && qstrcmp(argv[2], "store") == 0)
            return runStore(store, QString::fromLocal8Bit(argv[3]));
        if (argc > 2 && qstrcmp(argv[2], "discard") == 0) {
            store->discardSealingKey();
            std::printf("discarded\n");
            return 0;
        }
        const pastframe::EncryptionKeyRecord record = store->loadOrCreateSealingKey();
        std::printf("key %s %d\n", qPrintable(record.id), static_cast<int>(record.key.size()));
    } catch (const pastframe::EncryptionError& error) {
        std::printf("error %d %d\n", static_cast<int>(error.kind()), error.status());
    } catch (const std::exception& error) {
        std::printf("failed %d %s\n", int(pastframe::storeFailureCauseOf(error)),
                    qPrintable(pastframe::describeError(error)));
    }
    return 0;
}
