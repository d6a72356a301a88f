#pragma once

#include "storage/EncryptionKeyStore.h"
#include "storage/KeyringChanges.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/engine/EngineHarness.h"
#include "tests/storage/FakeSecretItemStore.h"

#include <atomic>

namespace pastframe::testing {

// The real encrypted store in a temporary folder, its keys in a keyring in memory, for the engine
// over the harness: opened by the engine, or by the test to see what the engine left.
struct RealStore {
    TemporaryFolder folder;
    QString root = folder.filePath(QStringLiteral("Memory"));
    std::shared_ptr<FakeSecretItemStore> items = std::make_shared<FakeSecretItemStore>();
    std::shared_ptr<EncryptionKeyStore> keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
    std::optional<QString> ffmpeg;
    std::function<void()> beforeFrameTransaction;
    // For a test of what the store says of its keys in the keyring (follow): the engine's opening,
    // and the keyring's changes, which the store looks at its keys' items for.
    std::shared_ptr<StoreOpening> opening;
    std::shared_ptr<KeyringChanges> changes;

    std::unique_ptr<MemoryFrameStoring> open() const {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = ffmpeg.value_or(folder.filePath(QStringLiteral("no-ffmpeg-here")));
        options.beforeFrameTransaction = beforeFrameTransaction;
        options.opening = opening;
        options.keyringChanges = changes;
        return std::make_unique<SQLiteFrameStore>(keys, options);
    }
    // The engine's store hears from the keyring, and tells the engine what it finds of its keys.
    void follow(EngineHarness& h) {
        changes = std::make_shared<KeyringChanges>();
        h.duringOpening = [this](std::shared_ptr<StoreOpening> given) { opening = std::move(given); };
    }
    // The keyring that holds the keys deleted (as in Passwords and Keys), or a new one made; the
    // keyring says so.
    void deleteKeyring() {
        items->deleteCollection();
        changes->tell();
    }
    void makeKeyring() {
        items->hasCollection = true;
        changes->tell();
    }
    // An earlier run's history: `count` frames far apart from the harness's pictures.
    void record(int count) const {
        auto store = open();
        for (int i = 0; i < count; ++i) {
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = dateFromSecondsSince1970(1'700'000'000.0 - 100 + i);
            frame.text = QStringLiteral("earlier line %1 ").arg(i).repeated(40);
            frame.image = signedImage(~0ull);
            frame.signature = FrameSignature{~0ull};
            frame.pixelSize = QSizeF(32, 20);
            store->persistFrame(frame);
        }
    }
    void attach(EngineHarness& h) const {
        h.persistentStore = [this] { return open(); };
        h.settings->setRecordScreenEnabled(true);
        h.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    }
};

// Clears the history and waits for the answer.
inline std::optional<QString> clearHistory(EngineHarness& h) {
    std::optional<std::optional<QString>> answer;
    h.engine->clearLocalHistory([&](const std::optional<QString>& error) { answer = error; });
    EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); })) << "no answer";
    return answer.value_or(QStringLiteral("no answer"));
}

// Every screenshot differs from the one before, so each is stored.
inline void changeTheScreenEveryTick(EngineHarness& h) {
    h.capturer->beforeAnswer = [capturer = h.capturer, screens = std::make_shared<std::atomic<uint64_t>>(0)] {
        capturer->images = {signedImage(++*screens * 0x9e3779b97f4a7c15ull)};
    };
}

} // namespace pastframe::testing
