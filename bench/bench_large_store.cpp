// A history database past 4 GiB: made quickly (a few frames, then 4.3 GB of padding rows written by
// SQLCipher, so every page is a real encrypted page), then checked as the store checks it. Shows
// SQLCipher's own check (PRAGMA cipher_integrity_check) calling the sound file damaged at the first
// page past 4 GiB, the store's page check passing it, the store opening writable and recording,
// and a page really damaged past 4 GiB being found. Exits non-zero when the store gets any of that
// wrong. The file is removed at the end unless --keep is given.
//   bench_large_store [--folder DIR (default build/bench/large-store)] [--gib 4.3] [--keep]
#include "storage/DatabasePageCheck.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FixedKeyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <cstdio>

using namespace pastframe;

namespace {

MemoryFrame frame(int index) {
    MemoryFrame made;
    made.id = QUuid::createUuid();
    made.capturedAt = dateFromSecondsSince1970(1'780'000'000.0 + index);
    made.text = QStringLiteral("ledger line %1").arg(index);
    made.image = QImage(64, 40, QImage::Format_RGB32);
    made.image.fill(qRgb(40, 90, 160));
    made.pixelSize = QSizeF(64, 40);
    made.displayName = QStringLiteral("Display 1");
    return made;
}

void flipByte(const QString& path, int64_t offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        throw std::runtime_error("cannot open the database to change a byte");
    char byte = 0;
    file.getChar(&byte);
    file.seek(offset);
    file.putChar(char(byte ^ 0x01));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.*.debug=false\n"
                                                    "com.tovermil.Pastframe.*.info=false"));
    QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/large-store");
    double gib = 4.3;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--folder"))
            folder = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--gib"))
            gib = arguments[i + 1].toDouble();
    }
    const bool keep = arguments.contains(QStringLiteral("--keep"));
    const QString root = folder + QStringLiteral("/Memory");
    const QString database = root + QStringLiteral("/index.db");
    auto keys = std::make_shared<testing::FixedKeyStore>();
    SQLiteFrameStoreOptions options;
    options.rootPath = root;
    options.ffmpegPath = folder + QStringLiteral("/no-ffmpeg");
    int failures = 0;
    const auto expect = [&failures](bool holds, const char* what) {
        std::printf("%s: %s\n", holds ? "ok" : "FAILED", what);
        failures += holds ? 0 : 1;
    };

    try {
        if (QFileInfo(database).size() < int64_t(gib * (1ll << 30))) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            {
                SQLiteFrameStore made(keys, options);
                for (int i = 0; i < 3; ++i)
                    made.persistFrame(frame(i));
            }
            QElapsedTimer filling;
            filling.start();
            SQLiteDatabase padding(database, keys->loadOrCreateDatabaseKey());
            padding.execute(QStringLiteral("PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n"
                                           "CREATE TABLE IF NOT EXISTS padding (bytes BLOB);"));
            const int rows = int(gib * 1024) + 8;
            padding.inImmediateTransaction([&] {
                for (int i = 0; i < rows; ++i)
                    padding.execute(QStringLiteral("INSERT INTO padding VALUES (zeroblob(1048576));"));
            });
            padding.execute(QStringLiteral("PRAGMA journal_mode = WAL;"));
            std::printf("made a %.2f GB history in %.0f s\n", QFileInfo(database).size() / 1e9,
                        filling.elapsed() / 1000.0);
        }
        const int64_t size = QFileInfo(database).size();
        const uint32_t pages = DatabasePageCheck::pageCount(size);
        std::printf("history database: %.2f GB, %u pages (4 GiB ends at page 1048576)\n", size / 1e9, pages);
        if (pages <= 1048577) {
            std::fprintf(stderr, "the file does not reach past 4 GiB\n");
            return 2;
        }

        QElapsedTimer timer;
        timer.start();
        QString sqlcipherSays;
        {
            SQLiteDatabase connection(database, keys->loadOrCreateDatabaseKey());
            SQLiteStatement check = connection.prepare(QStringLiteral("PRAGMA cipher_integrity_check;"));
            if (check.step())
                sqlcipherSays = check.columnText(0).value_or(QString());
        }
        std::printf("SQLCipher's own check (%.0f s): %s\n", timer.elapsed() / 1000.0,
                    sqlcipherSays.isEmpty() ? "every page passes" : qPrintable(sqlcipherSays));

        timer.restart();
        const auto sound = DatabasePageCheck(database, keys->loadOrCreateDatabaseKey()).run();
        const double checkSeconds = timer.elapsed() / 1000.0;
        expect(!sound, "the store's page check passes the sound file past 4 GiB");
        std::printf("= page check of a %.1f GB history (every page, file cached or not) | %.1f | s\n", size / 1e9,
                    checkSeconds);

        {
            SQLiteFrameStore store(keys, options);
            expect(!store.damageDescription(), "the store opens writable");
            store.persistFrame(frame(10));
            expect(store.recentFrames(10).size() == 4, "and records");
        }

        const uint32_t damaged = 1048577 + 23;
        flipByte(database, DatabasePageCheck::pageOffset(damaged) + 1000);
        {
            // The close just noted is stale: the changed file is checked before anything is written.
            SQLiteFrameStore store(keys, options);
            const std::optional<QString> damage = store.damageDescription();
            std::printf("after changing a byte of page %u: %s\n", damaged,
                        damage ? qPrintable(*damage) : "no damage found");
            expect(damage && damage->contains(QStringLiteral("page %1 ").arg(damaged)),
                   "a page damaged past 4 GiB is found, and named");
        }
        flipByte(database, DatabasePageCheck::pageOffset(damaged) + 1000);
        expect(!DatabasePageCheck(database, keys->loadOrCreateDatabaseKey()).run(), "and passes again once mended");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_large_store failed: %s\n", error.what());
        failures += 1;
    }
    if (!keep)
        QDir(folder).removeRecursively();
    return failures == 0 ? 0 : 1;
}
