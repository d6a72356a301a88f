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
#include "storage/EncryptionError.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/secret/SecretServiceItemStore.h"

#include <QCoreApplication>
#include <QImage>
#include <QUuid>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: key_store_probe SERVICE [discard | store ROOT]\n");
        return 2;
    }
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
