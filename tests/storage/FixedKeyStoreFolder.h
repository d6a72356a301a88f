#pragma once

#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/support/TemporaryFolder.h"

#include <memory>

namespace pastframe::testing {

// A store's folder under fixed keys, so that the test can open the store, close it, and look at
// its database through a connection of its own.
class FixedKeyStoreFolder {
protected:
    TemporaryFolder m_folder;
    QString m_root = m_folder.filePath(QStringLiteral("Memory"));
    std::shared_ptr<FixedKeyStore> m_keys = std::make_shared<FixedKeyStore>();

    std::unique_ptr<SQLiteFrameStore> openStore(std::shared_ptr<StoreOpening> opening = nullptr) {
        SQLiteFrameStoreOptions options;
        options.opening = std::move(opening);
        options.rootPath = m_root;
        options.ffmpegPath = m_folder.filePath(QStringLiteral("no-ffmpeg-here"));
        return std::make_unique<SQLiteFrameStore>(m_keys, options);
    }
    std::unique_ptr<SQLiteDatabase> connect() {
        return std::make_unique<SQLiteDatabase>(m_root + QStringLiteral("/index.db"),
                                                m_keys->loadOrCreateDatabaseKey());
    }
};

} // namespace pastframe::testing
