// Stores frames in a store under the given folder and prints each frame's id once it is
// committed, so a test can kill it (SIGKILL) at a moment of its choosing and check the store.
//   store_crash_probe ROOT FFMPEG COUNT
//                     [die-before-last-transaction | stepwise | die-in-vacuum | hold-descriptors |
//                      delete-during-retention]
// After COUNT frames it prints "done" and waits to be killed. With die-before-last-transaction it
// kills itself instead, between the last frame's sealed thumbnail and its database transaction.
// With stepwise it first waits until the store's check of its pages has ended and prints
// "checked"; then it stores COUNT frames, and prints "done", for every line it reads.
// With die-in-vacuum it kills itself in the middle of the first VACUUM it runs: it waits for the
// work that follows the opening and prints "opened", stores COUNT frames and, when there were
// any, deletes all data; it prints "survived" and ends when no VACUUM came. With
// hold-descriptors, before "done", it forks a copy of itself that keeps every descriptor open (as
// a crash handler forked from a dying program does) and sleeps until killed, and prints
// "holder <pid>". With delete-during-retention it stores COUNT frames, all older than the retention
// cutoff it then applies on a thread of its own, as the engine's retention pass does; once the pass
// is under way it prints "retaining" and, at the next line it reads, confirms Delete All Data (the
// user's word), prints "confirmed", deletes all data and prints "deleted".
#include "engine/RetentionEnforcer.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/storage/probe/DeathInVacuum.h"

#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5)
        return 2;
    pastframe::SQLiteFrameStoreOptions options;
    options.rootPath = QString::fromLocal8Bit(argv[1]);
    options.ffmpegPath = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    int stored = 0;
    const bool stepwise = argc == 5 && std::strcmp(argv[4], "stepwise") == 0;
    const bool dieInVacuum = argc == 5 && std::strcmp(argv[4], "die-in-vacuum") == 0;
    const bool holdDescriptors = argc == 5 && std::strcmp(argv[4], "hold-descriptors") == 0;
    const bool deleteDuringRetention = argc == 5 && std::strcmp(argv[4], "delete-during-retention") == 0;
    if (dieInVacuum)
        pastframe::testing::armDeathInFirstVacuum();
    else if (argc == 5 && !stepwise && !holdDescriptors && !deleteDuringRetention)
        options.beforeFrameTransaction = [&stored, count] {
            if (stored == count - 1)
                std::raise(SIGKILL);
        };
    pastframe::SQLiteFrameStore store(std::make_shared<pastframe::testing::FixedKeyStore>(), options);
    const auto storeFrames = [&] {
        for (int i = 0; i < count; ++i) {
            pastframe::MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = pastframe::dateFromSecondsSince1970(1'780'000'000.0 + stored);
            frame.text = QStringLiteral("probe frame %1").arg(stored);
            frame.image = QImage(48, 27, QImage::Format_RGB32);
            frame.image.fill(qRgb(stored % 256, 80, 200));
            frame.pixelSize = QSizeF(48, 27);
            store.persistFrame(frame);
            ++stored;
            std::printf("%s\n", qPrintable(frame.id.toString(QUuid::WithoutBraces)));
            std::fflush(stdout);
        }
        if (holdDescriptors) {
            const pid_t holder = ::fork();
            if (holder == 0)
                for (;;)
                    ::pause();
            std::printf("holder %d\n", int(holder));
        }
        std::printf("done\n");
        std::fflush(stdout);
    };
    if (dieInVacuum) {
        store.isCheckingInBackground(); // waits for the work that follows the opening
        std::printf("opened\n");
        std::fflush(stdout);
        storeFrames();
        if (count > 0)
            store.deleteAllData();
        std::printf("survived\n");
        return 0;
    }
    if (deleteDuringRetention) {
        storeFrames();
        const pastframe::Date cutoff = pastframe::dateFromSecondsSince1970(1'780'000'000.0 + count);
        std::atomic<bool> said = false;
        std::thread retention([&] {
            pastframe::RetentionEnforcer::applyTo(store, cutoff, [&said] {
                if (!said.exchange(true)) {
                    std::printf("retaining\n");
                    std::fflush(stdout);
                }
                return false;
            });
        });
        std::string line;
        std::getline(std::cin, line);
        store.confirmDeleteAllData();
        std::printf("confirmed\n");
        std::fflush(stdout);
        store.deleteAllData();
        std::printf("deleted\n");
        std::fflush(stdout);
        retention.join();
    } else if (stepwise) {
        while (store.isCheckingInBackground())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("checked\n");
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);)
            storeFrames();
    } else {
        storeFrames();
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
