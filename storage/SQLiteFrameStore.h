#pragma once

#include "engine/MemoryFrameStoring.h"
#include "engine/StoreOpening.h"
#include "storage/EncryptionKeyRecord.h"
#include "storage/EncryptionKeyStoring.h"
#include "storage/FileLock.h"
#include "storage/HeldKeyItems.h"
#include "storage/KeyringChanges.h"
#include "storage/SerialQueue.h"
#include "storage/StoreLayout.h"
#include "storage/StoreRetention.h"
#include "storage/VideoSegmentEncoder.h"
#include "storage/VideoSegments.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pastframe {

class AudioChunkRows;
class BackgroundPageCheck;
class FrameRows;
class LockedKeyBytes;
class SQLiteDatabase;

// The steps of giving an emptied history new keys, in their order.
enum class KeyReplacementStep {
    discardSealingKey, // the keyring lets the sealing key go
    keepKeyToCome,     // the keyring keeps the database key to come beside the database key
    makeNewFile,       // an empty database is made under the key to come beside the file in place
    leaveOldLog,       // the file in place takes in its log and goes on without one
    swapFiles,         // the new file takes the database's name
    openNewFile,       // the store's connection moves to the new file
    promoteKeyToCome,  // the key to come becomes the database key
    removeMarker,      // the deletion is over
};

struct SQLiteFrameStoreOptions {
    // The store's folder; empty means defaultRootPath().
    QString rootPath;
    // The encoder program; none means the usual places are searched for every segment.
    std::optional<QString> ffmpegPath;
    // A segment whose encoder has not finished by then is given up (its frames stay stored).
    std::chrono::milliseconds encodingTimeLimit = VideoSegmentEncoder::kDefaultTimeLimit;
    // Runs between a frame's sealed files and its database transaction; a test throws from it
    // to play a crash or a failure at exactly that point.
    std::function<void()> beforeFrameTransaction;
    // The engine's hold on this opening: asked whether to give a long opening up, told how far it
    // has come, what became of a key the last run held in no keyring, and of damage that the check
    // running on after the opening finds. Optional.
    std::shared_ptr<StoreOpening> opening;
    // Runs on the store's worker before each step of giving an emptied history new keys; a test
    // throws from it to play a failure of that step, or copies the files to play a crash there.
    std::function<void(KeyReplacementStep)> beforeKeyReplacementStep;
    // Runs on the store's worker once Delete All Data deleted the rows, before their pages are
    // given back; a test throws from it to play a failure there.
    std::function<void()> beforeGivingSpaceBack;
    // How often, at most, a store that writes makes sure that the keyring still holds its keys
    // (HeldKeyItems); it does at every close too.
    std::chrono::milliseconds keyItemsInterval = HeldKeyItems::kDefaultInterval;
    // How long those looks, and the close, wait for a keyring that does not answer.
    HeldKeyItems::KeyringWaits keyringWaits;
    // Told when the keyring may have changed (a keyring or an item deleted or made): the store
    // looks at its keys' items at once, whatever the interval. Optional.
    std::shared_ptr<KeyringChanges> keyringChanges;
};

// The persistent, encrypted history. Layout under the root folder:
//   index.db (+ -wal, -shm)  SQLCipher database
//   .storage-format          the layout version, "6"
//   Thumbnails/<ID>.enc      one sealed JPEG per frame
//   Segments/<name>.mp4.enc  sealed H.264 video of up to 150 frames
//   Segments/.encoding       kept empty: frames waiting for their video stay in memory
//   .deleting-all-data       there from the user's confirmation of Delete All Data until the
//                            history has new keys; index.db.new is the new file made meanwhile
//   .key-in-no-keyring       there while the key of the history is held by the store only (its
//                            keyring was deleted): the next opening says what became of the key
// Nothing of the history is written in the clear: the frames of the open segment are held in
// memory, reach ffmpeg through a pipe and come back as a video that is sealed before it is
// written. A crash loses only the video of the open segment; its frames keep their rows and
// thumbnails, and the next opening unlinks them.
//
// Every operation runs on the store's own worker thread, one at a time, and the caller waits.
// Encoding a full segment runs on a second worker so that frames keep being stored meanwhile;
// its outcome is recorded by the store's worker afterwards. The looks that keep the keys in the
// keyring run on a third (HeldKeyItems), so that no write waits for a keyring that does not answer.
//
// Every page of the database is checked against its authentication code, so that damage from
// outside is found: before anything is written when the last run did not close the store cleanly
// or the file changed since (StoreCloseRecord), else in the background at the lowest priority
// while the store is in use. Damage found in the background makes the store refuse every write
// from then on, as damage found at the opening does.
//
// A database file that is mostly free pages (a Delete All Data cut short by a crash) is compacted
// on the store's worker right after the opening (StoreCompaction), before the background check.
class SQLiteFrameStore final : public MemoryFrameStoring {
public:
    static constexpr int kFramesPerSegment = VideoSegments::kFramesPerSegment;
    static constexpr int kPurgeBatchSize = StoreRetention::kPurgeBatchSize;
    static inline const QString kStorageFormat = QStringLiteral("6");

    // Opens (creating when needed) the store. A folder with another layout version, or a
    // database made with another key (a lost key), is moved aside to "<root>.discarded-<time>"
    // rather than deleted (takeHistorySetAsideAtOpening); a missing layout marker alone is no
    // reason to, and is written again. Set-aside histories count in the storage usage and go with
    // deleteAllData, or once set aside before the retention cutoff. A damaged database is never replaced nor moved:
    // when its first page cannot be read, or it is missing or empty beside stored pictures, the opening throws
    // StoreDamageError; when the integrity check finds damage further in, the store opens to read
    // what it can and refuses every write (damageDescription()). Throws SQLiteError,
    // EncryptionError (the keyring cannot be used: nothing is created or moved), FileSystemError,
    // StoreDamageError, or StoreOpening::Cancelled once the opening's holder gave it up.
    // A deletion of all data confirmed in an earlier run and not finished there is finished: the
    // database files go unopened (unless the file in place is already the new one, under the key
    // to come), and so does everything else the deletion takes; the engine hears of it once
    // (takeDeletionFinishedAtOpening).
    explicit SQLiteFrameStore(std::shared_ptr<EncryptionKeyStoring> keyStore, SQLiteFrameStoreOptions options = {});
    ~SQLiteFrameStore() override;
    SQLiteFrameStore(const SQLiteFrameStore&) = delete;
    SQLiteFrameStore& operator=(const SQLiteFrameStore&) = delete;

    // $XDG_DATA_HOME (or ~/.local/share)/com.tovermil.Pastframe/Memory.
    static QString defaultRootPath();
    // Whether an earlier run left a history in `rootPath` (its database, or one set aside beside
    // it), told by the files alone: the store opens later, off the GUI thread.
    static bool holdsHistory(const QString& rootPath);

    const QString& rootPath() const { return m_layout.rootPath; }

    QList<MemoryFrame> recentFrames(int64_t limit) override;
    QList<MemoryFrame> framesWithIDs(const QList<QUuid>& ids) override;
    std::optional<QByteArray> thumbnailJPEG(const QUuid& frameID) override;
    QList<PersistedAudioChunk> recentAudioChunks(int64_t limit) override;
    MemoryFrame persistFrame(const MemoryFrame& frame) override;
    bool setFrameBrowserURL(const QUuid& frameID, const QString& url) override;
    QList<QUuid> searchFrames(const QString& query, int64_t limit) override;
    QList<PersistedAudioChunk> searchAudioChunks(const QString& query, int64_t limit) override;
    int64_t markFramesDeleted(Date cutoff) override;
    int64_t purgeDeletedFrames() override;
    void confirmDeleteAllData() override;
    void deleteAllData() override;
    void finishDeletingAllData() override;
    void shutdown() override;
    std::chrono::milliseconds keyringWaitAtShutdown() const override {
        return std::chrono::milliseconds(m_keyringWaitAtShutdown.load());
    }
    StorageUsage storageUsage() override;
    void persistAudioChunk(const PersistedAudioChunk& chunk) override;
    std::optional<QString> damageDescription() const override;
    QStringList takeRecordingLosses() override;
    std::optional<SetAsideHistory> takeHistorySetAsideAtOpening() override;
    bool takeDeletionFinishedAtOpening() override;
    int64_t removeSetAsideHistories(Date cutoff) override;
    std::optional<QUuid> nearestFrameID(Date date, double withinSeconds) override;
    int64_t deleteAudioChunks(Date cutoff) override;
    int64_t markFramesDeletedInBatch(Date cutoff, int64_t limit) override;
    int64_t deleteAudioChunksInBatch(Date cutoff, int64_t limit) override;

    // Waits until every segment handed to the encoder is sealed and recorded, or discarded.
    void finishPendingEncodings();
    // Waits until the looks at the keyring that writes and the keyring's changes queued so far have
    // run.
    void finishKeyringLooks() { m_heldKeyItems.finishLooks(); }
    // Whether the check of every page is still running in the background (false when it ran
    // before anything was written, or has ended).
    bool isCheckingInBackground();

    // The FTS5 query for a frame search: each term a quoted prefix phrase, so that no character
    // of the user's text acts as query syntax.
    static QString buildMatchQuery(const QString& trimmedQuery);
    // The LIKE pattern of one transcript term, with '~' as the escape character.
    static QString likePattern(const QString& term);

private:
    void open();
    // Whether the note of a key in no keyring is one that the last run left: no other process holds
    // the store. Takes the store's lock when it is free.
    bool lastRunEndedWithKeyInNoKeyring();
    void reportLastRunKey(StoreOpening::LastRunKeyNews news) const;
    void refuseMissingDatabase() const;
    bool isKeyLost(const EncryptionKeyStoring::DatabaseKey& key) const;
    std::optional<QString> checkIntegrity(const QByteArray& key);
    void bringLayoutUpToDate();
    void startBackgroundCheck(const QByteArray& key);
    void confirmLateDamage(uint32_t page, const QString& failure);
    void setDamage(const QString& description);
    void writeMarkerIfNeeded();
    void moveRootAside(SetAsideHistory::Reason reason, const char* why);
    void makeFolders();
    void openDatabase(const QByteArray& key);
    void makeParts();
    bool takeHolderLock();
    void sweepLeftovers();
    const EncryptionKeyRecord& requireSealingKey();
    void loadSealingKey();
    // Hands the keys in use to m_heldKeyItems, whose looks keep them in the keyring.
    void holdKeys();
    void removeDatabaseFiles();

    // Deleting all data. A marker file notes it from the user's confirmation until the history has
    // new keys; until then nothing is written, since a deletion finished later (at the next write,
    // or the next opening after a crash) would take it too. finishClearing runs what is left of it.
    void refuseWritesWhenDamaged() const;
    void prepareWrite();
    bool isDeletingAllData();
    void beginClearing();
    void noteClearing();
    void finishInterruptedClearing(std::unique_ptr<LockedKeyBytes>& key);
    void deleteEverything();
    void standInForFileInPlace();
    void replaceKeys();
    void swapInNewFile();
    void openNewFile();
    void endClearing();
    void beginKeyReplacementStep(KeyReplacementStep step) const;
    void finishClearing();
    static void noteClearingUnfinished(const std::exception& error);

    void keepHeldKeysWhenDue();
    MemoryFrame persistFrameOnQueue(const MemoryFrame& frame);
    void shutdownOnQueue();

    std::shared_ptr<EncryptionKeyStoring> m_keyStore;
    SQLiteFrameStoreOptions m_options;
    StoreLayout m_layout;
    std::unique_ptr<SQLiteDatabase> m_database;
    // Held while this process has the store open: another process opening the same store must not
    // take this one's open segment and encoding work for leftovers of a crash.
    std::unique_ptr<FileLock> m_holderLock;
    // The key of the database in place, held for as long as the store is open: the keyring's item
    // is written back from a copy of it when it goes missing (m_heldKeyItems).
    std::unique_ptr<LockedKeyBytes> m_databaseKey;
    // Looks at the keyring on a worker of its own; it outlives the store's queues, whose work hands
    // it keys.
    HeldKeyItems m_heldKeyItems;
    // The sealing key's bytes, and the record that views them.
    std::unique_ptr<LockedKeyBytes> m_sealingKeyBytes;
    std::optional<EncryptionKeyRecord> m_sealingKey;
    bool m_isShutDown = false;
    std::atomic<std::chrono::milliseconds::rep> m_keyringWaitAtShutdown = 0;
    // Set from any thread as soon as the store is asked to close: work it would wait for, such as
    // a compaction, gives up.
    std::atomic<bool> m_closing = false;
    // Whether this process holds the store (no other has it open), so that closing it cleanly
    // can be noted.
    bool m_holdsStore = false;
    // How far deleting all data has come: from its start until the history has new keys, its
    // marker file is there. Once the new file took the database's name, the store goes on under
    // the key to come (kept in m_replacementKey until the store's connection uses it).
    enum class Clearing { none, dataLeft, keysLeft, connectionLeft, promotionLeft };
    Clearing m_clearing = Clearing::none;
    std::unique_ptr<LockedKeyBytes> m_replacementKey;
    // The deleted history's file was removed rather than emptied (a full disk had no room for the
    // deletion's log): an empty database in memory stands in for it until the new file is in place.
    bool m_fileInPlaceRemoved = false;
    // Deletions the user confirmed (confirmDeleteAllData, from any thread), and how many of them
    // the deletion that runs or ran last covers: the marker goes only when it covers them all.
    std::mutex m_confirmationMutex;
    quint64 m_confirmedDeletions = 0;
    quint64 m_coveredDeletions = 0;
    // Set by the opening, or by the store's worker once the background check found damage; read
    // from any thread.
    mutable std::mutex m_damageMutex;
    std::optional<QString> m_damage;
    // What the opening has to tell, handed out from any thread without waiting for the work that
    // follows the opening on the store's worker (finishing a deletion of all data can be long).
    std::mutex m_openingNewsMutex;
    std::optional<SetAsideHistory> m_setAsideAtOpening;
    bool m_deletionFinishedAtOpening = false;

    // Made once the database is open; they use it and the layout.
    std::unique_ptr<VideoSegments> m_segments;
    std::unique_ptr<StoreRetention> m_retention;
    std::unique_ptr<FrameRows> m_frames;
    std::unique_ptr<AudioChunkRows> m_audioChunks;
    std::unique_ptr<BackgroundPageCheck> m_backgroundCheck;

    // Last, so that they stop (running what they hold) before the members their work uses go;
    // the encoder first, since its work posts to the queue.
    SerialQueue m_queue;
    SerialQueue m_encoder;
    // Ends first, so that no change is told to a store being destroyed.
    KeyringChanges::Subscription m_keyringChanges;
};

} // namespace pastframe
