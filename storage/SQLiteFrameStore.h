#pragma once

#include "engine/MemoryFrameStoring.h"
#include "storage/EncryptionKeyRecord.h"
#include "storage/EncryptionKeyStoring.h"
#include "storage/SerialQueue.h"
#include "storage/FileLock.h"
#include "storage/VideoSegmentEncoder.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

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
};

// The persistent, encrypted history. Layout under the root folder:
//   index.db (+ -wal, -shm)  SQLCipher database
//   .storage-format          the layout version, "6"
//   Thumbnails/<ID>.enc      one sealed JPEG per frame
//   Segments/<name>.mp4.enc  sealed H.264 video of up to 150 frames
//   Segments/.encoding       kept empty: frames waiting for their video stay in memory
// Nothing of the history is written in the clear: the frames of the open segment are held in
// memory, reach ffmpeg through a pipe and come back as a video that is sealed before it is
// written. A crash loses only the video of the open segment; its frames keep their rows and
// thumbnails, and the next opening unlinks them.
//
// Every operation runs on the store's own worker thread, one at a time, and the caller waits.
// Encoding a full segment runs on a second worker so that frames keep being stored meanwhile;
// its outcome is recorded by the store's worker afterwards.
class SQLiteFrameStore final : public MemoryFrameStoring {
public:
    static constexpr int kFramesPerSegment = 150;
    static constexpr int kPurgeBatchSize = 256;
    static inline const QString kStorageFormat = QStringLiteral("6");

    // Opens (creating when needed) the store. A folder with another layout version, or a
    // database made with another key (a lost key), is moved aside to "<root>.discarded-<time>"
    // rather than deleted. A damaged database is never replaced nor moved: when its first page
    // cannot be read, or it is missing or empty beside stored pictures, the opening throws
    // StoreDamageError; when the integrity check finds damage further in, the store opens to read
    // what it can and refuses every write (damageDescription()). Throws SQLiteError,
    // EncryptionError (the keyring cannot be used: nothing is created or moved), FileSystemError
    // or StoreDamageError.
    explicit SQLiteFrameStore(std::shared_ptr<EncryptionKeyStoring> keyStore, SQLiteFrameStoreOptions options = {});
    ~SQLiteFrameStore() override;
    SQLiteFrameStore(const SQLiteFrameStore&) = delete;
    SQLiteFrameStore& operator=(const SQLiteFrameStore&) = delete;

    // $XDG_DATA_HOME (or ~/.local/share)/com.tovermil.Pastframe/Memory.
    static QString defaultRootPath();

    const QString& rootPath() const { return m_rootPath; }

    QList<MemoryFrame> recentFrames(int64_t limit) override;
    std::optional<QByteArray> thumbnailJPEG(const QUuid& frameID) override;
    QList<PersistedAudioChunk> recentAudioChunks(int64_t limit) override;
    MemoryFrame persistFrame(const MemoryFrame& frame) override;
    QList<QUuid> searchFrames(const QString& query, int64_t limit) override;
    QList<PersistedAudioChunk> searchAudioChunks(const QString& query, int64_t limit) override;
    int64_t markFramesDeleted(Date cutoff) override;
    int64_t purgeDeletedFrames() override;
    void deleteAllData() override;
    void shutdown() override;
    StorageUsage storageUsage() override;
    void persistAudioChunk(const PersistedAudioChunk& chunk) override;
    std::optional<QString> damageDescription() const override { return m_damage; }
    QStringList takeRecordingLosses() override;
    std::optional<QUuid> nearestFrameID(Date date, double withinSeconds) override;
    int64_t deleteAudioChunks(Date cutoff) override;

    // Waits until every segment handed to the encoder is sealed and recorded, or discarded.
    void finishPendingEncodings();

    // The FTS5 query for a frame search: each term a quoted prefix phrase, so that no character
    // of the user's text acts as query syntax.
    static QString buildMatchQuery(const QString& trimmedQuery);
    // The LIKE pattern of one transcript term, with '~' as the escape character.
    static QString likePattern(const QString& term);

private:
    struct OpenSegment {
        QString filename;
        int64_t rowID = 0;
        QList<QByteArray> frames; // JPEG pictures, in memory only
    };
    struct FinishedEncoding {
        QString filename;
        int64_t rowID = 0;
        qsizetype frameCount = 0;
        QByteArray sealedFile; // empty when the encoding failed
        QString failure;
    };
    struct VideoFrameReference {
        int64_t segmentRowID = 0;
        int frameIndex = 0;
    };

    void open();
    void refuseMissingDatabase() const;
    bool isKeyLost(const EncryptionKeyStoring::DatabaseKey& key) const;
    std::optional<QString> checkIntegrity();
    void writeMarkerIfNeeded();
    void refuseWritesWhenDamaged() const;
    void moveRootAside(const char* reason);
    void makeFolders();
    void openDatabase(const QByteArray& key);
    bool takeHolderLock();
    void discardInterruptedEncoding();
    void sweepLeftovers();
    void cleanUpStaleSegments();
    void hardenFilePermissions();
    void hardenFilePermissionsAfterCommit();
    const EncryptionKeyRecord& requireSealingKey();
    QString thumbnailPath(const QString& idText) const;
    QString segmentPath(const QString& filename) const;

    MemoryFrame persistFrameOnQueue(const MemoryFrame& frame);
    void insertFrameRows(const MemoryFrame& frame, const QString& idText, const VideoFrameReference& reference);
    VideoFrameReference appendVideoFrame(const QByteArray& jpeg);
    void handOffOpenSegment();
    void applyFinishedEncodings();
    void discardSegmentRow(int64_t rowID);
    void shutdownOnQueue();

    QList<MemoryFrame> fetchFrames(int64_t limit);
    int64_t purgeQueueBatch();
    void deleteAllDataOnQueue();
    StorageUsage computeStorageUsage();

    std::shared_ptr<EncryptionKeyStoring> m_keyStore;
    SQLiteFrameStoreOptions m_options;
    QString m_rootPath;
    QString m_thumbnailsPath;
    QString m_segmentsPath;
    QString m_encodingPath;
    QString m_databasePath;
    std::unique_ptr<SQLiteDatabase> m_database;
    // Held while this process has the store open: another process opening the same store must not
    // take this one's open segment and encoding work for leftovers of a crash.
    std::unique_ptr<FileLock> m_holderLock;
    std::optional<EncryptionKeyRecord> m_sealingKey;
    std::optional<OpenSegment> m_openSegment;
    // Segments handed to the encoder whose outcome is not yet recorded: never purged meanwhile.
    QSet<QString> m_encodingSegments;
    bool m_isShutDown = false;
    // Set by the opening only.
    std::optional<QString> m_damage;
    QStringList m_recordingLosses;

    std::mutex m_finishedMutex;
    QList<FinishedEncoding> m_finished;

    // Last, so that they stop (running what they hold) before the members their work uses go;
    // the encoder first, since its work posts to the queue.
    SerialQueue m_queue;
    SerialQueue m_encoder;
};

} // namespace pastframe
