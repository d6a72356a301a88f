#include "storage/SQLiteFrameStore.h"

#include "engine/AppLogger.h"
#include "storage/AEAD.h"
#include "storage/DatabaseKeyCheck.h"
#include "storage/AudioSearchIndex.h"
#include "storage/FileSystemError.h"
#include "storage/FrameSearchIndex.h"
#include "storage/PrivateFiles.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/SQLiteFrameStoreError.h"
#include "storage/SearchTerms.h"
#include "storage/StoreDamageError.h"
#include "storage/StoreEncoding.h"
#include "storage/StoreSchema.h"
#include "storage/StoreSweep.h"
#include "storage/ThumbnailCodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>

namespace pastframe {
namespace {

using StoreEncoding::storedDate;
using StoreEncoding::uuidText;

double now() {
    return secondsSince1970(std::chrono::system_clock::now());
}

void setOwnerOnly(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::chmod(native.constData(), PrivateFiles::kFileMode) != 0 && errno != ENOENT)
        throw FileSystemError(FileSystemError::Kind::permissions, path, errno);
}

// Bytes allocated on disk; 0 for a missing or unreadable file.
int64_t allocatedSize(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return int64_t(info.st_blocks) * 512;
}

struct FolderSize {
    int64_t bytes = 0;
    int64_t files = 0;
};

FolderSize folderSize(const QString& path) {
    FolderSize size;
    if (!QFileInfo(path).isDir())
        return size;
    QDirIterator walk(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString file = walk.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
            throw FileSystemError(FileSystemError::Kind::read, file, errno);
        if (!S_ISREG(info.st_mode))
            continue;
        size.bytes += int64_t(info.st_blocks) * 512;
        ++size.files;
    }
    return size;
}

CaptureContext readContext(const SQLiteStatement& statement, int firstColumn) {
    CaptureContext context;
    context.appBundleIdentifier = statement.columnText(firstColumn);
    context.appName = statement.columnText(firstColumn + 1);
    context.windowTitle = statement.columnText(firstColumn + 2);
    context.browserURL = statement.columnText(firstColumn + 3);
    return context;
}

void bindContext(SQLiteStatement& statement, int firstIndex, const CaptureContext& context) {
    statement.bindText(firstIndex, context.appBundleIdentifier);
    statement.bindText(firstIndex + 1, context.appName);
    statement.bindText(firstIndex + 2, context.windowTitle);
    statement.bindText(firstIndex + 3, context.browserURL);
}

// The audio chunk columns in the order readAudioChunkRow expects them.
const QString kAudioChunkColumns = QStringLiteral("SELECT id, frame_id, captured_at, duration_seconds, source,\n"
                                                  "       app_bundle_id, app_name, window_title, browser_url, "
                                                  "transcript\nFROM audio_chunks\n");

std::optional<PersistedAudioChunk> readAudioChunkRow(const SQLiteStatement& statement) {
    const std::optional<QUuid> id = StoreEncoding::uuidFromText(statement.columnText(0));
    if (!id)
        return std::nullopt;
    PersistedAudioChunk chunk;
    chunk.id = *id;
    chunk.frameID = StoreEncoding::uuidFromText(statement.columnText(1));
    chunk.capturedAt = StoreEncoding::dateFromStored(statement.columnDouble(2));
    chunk.duration = statement.columnDouble(3);
    chunk.source =
        statement.columnText(4) == QStringLiteral("microphone") ? AudioSource::microphone : AudioSource::system;
    chunk.context = readContext(statement, 5);
    chunk.transcript = statement.columnText(9).value_or(QString());
    return chunk;
}

const QString kUnlinkSegmentFrames = QStringLiteral("UPDATE frames\n"
                                                    "SET segment_id = NULL, segment_frame_index = NULL, "
                                                    "segment_time_seconds = NULL\nWHERE segment_id = ?;");

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening, layout and shut-down

SQLiteFrameStore::SQLiteFrameStore(std::shared_ptr<EncryptionKeyStoring> keyStore, SQLiteFrameStoreOptions options)
    : m_keyStore(std::move(keyStore)), m_options(std::move(options)) {
    m_rootPath = m_options.rootPath.isEmpty() ? defaultRootPath() : QDir::cleanPath(m_options.rootPath);
    m_thumbnailsPath = m_rootPath + QStringLiteral("/Thumbnails");
    m_segmentsPath = m_rootPath + QStringLiteral("/Segments");
    m_encodingPath = m_segmentsPath + QStringLiteral("/.encoding");
    m_databasePath = m_rootPath + QStringLiteral("/index.db");
    // The opening runs on the database's own thread, like everything after it.
    m_queue.sync([this] { open(); });
}

SQLiteFrameStore::~SQLiteFrameStore() {
    try {
        m_queue.sync([this] { shutdownOnQueue(); });
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(), "Closing the frame store failed: %s", qPrintable(describeError(error)));
    }
}

QString SQLiteFrameStore::defaultRootPath() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/com.tovermil.Pastframe/Memory");
}

void SQLiteFrameStore::open() {
    if (QFileInfo(m_rootPath).isDir()) {
        QFile marker(m_rootPath + QStringLiteral("/.storage-format"));
        const bool readable = marker.open(QIODevice::ReadOnly);
        const QString text = readable ? QString::fromUtf8(marker.readAll()).trimmed() : QString();
        // A folder left without a marker and without a database by an opening that failed
        // early holds nothing worth keeping.
        const bool empty = !readable && !QFileInfo::exists(m_databasePath);
        if (text != kStorageFormat && !empty)
            moveRootAside("its storage format differs");
    }
    makeFolders();
    QFile::remove(m_rootPath + QStringLiteral("/index.db.enc"));

    // An unavailable keyring throws here, before anything is moved or made.
    const EncryptionKeyStoring::DatabaseKey key = m_keyStore->loadOrCreateDatabaseKeyWithOrigin();
    refuseMissingDatabase();
    try {
        openDatabase(key.bytes);
    } catch (const SQLiteError& error) {
        m_database.reset();
        if (error.storeFailureCause() == StoreFailureCause::damaged)
            throw StoreDamageError(StoreDamageError::Kind::databaseUnreadable, error.message());
        if (error.kind() != SQLiteError::Kind::keyRejected)
            throw;
        if (!isKeyLost(key)) {
            qCCritical(AppLogger::storage(), "The database refuses its own key: the file is damaged");
            throw StoreDamageError(StoreDamageError::Kind::databaseUnreadable);
        }
        qCCritical(AppLogger::storage(), "SQLCipher key was rejected; resetting local storage");
        moveRootAside("the database key was rejected");
        makeFolders();
        openDatabase(key.bytes);
    }
    if (std::optional<QString> damage = checkIntegrity()) {
        // Nothing is written from here on: no migration, no clean-up, no marker.
        m_damage = StoreDamageError(StoreDamageError::Kind::databaseDamaged, *damage).description();
        qCCritical(AppLogger::storage(), "The local history database is damaged; it stays readable only: %s",
                   qPrintable(*damage));
        return;
    }
    migrateStoreSchema(*m_database);
    // Another process that has this store open may be between writing a file and committing its
    // row: what looks left behind is then still being written.
    if (takeHolderLock()) {
        discardInterruptedEncoding();
        sweepLeftovers();
    } else {
        qCWarning(AppLogger::storage(),
                  "Another process has this store open; leaving its open video segment and files alone");
    }
    // Rewritten only when it says something else, so that a full disk does not fail an opening.
    writeMarkerIfNeeded();
    DatabaseKeyCheck(m_rootPath).writeIfNeeded(key.bytes);
    hardenFilePermissions();
    qCInfo(AppLogger::storage(), "SQLite frame store initialized");
}

void SQLiteFrameStore::refuseMissingDatabase() const {
    // SQLite makes a new, empty database in a missing or empty file. With the history's pictures
    // still there, that would orphan all of them: the database was lost, not never made. (An
    // empty file beside a write-ahead log that holds the pages is a database like any other.)
    if (QFileInfo(m_databasePath).size() > 0 || QFileInfo(m_databasePath + QStringLiteral("-wal")).size() > 0)
        return;
    const auto holdsSealedFiles = [](const QString& folder) {
        return !QDir(folder).entryList({QStringLiteral("*.enc")}, QDir::Files).isEmpty();
    };
    if (holdsSealedFiles(m_thumbnailsPath) || holdsSealedFiles(m_segmentsPath)) {
        qCCritical(AppLogger::storage(), "The local history database is missing or empty beside stored pictures");
        throw StoreDamageError(StoreDamageError::Kind::databaseTruncated);
    }
}

bool SQLiteFrameStore::isKeyLost(const EncryptionKeyStoring::DatabaseKey& key) const {
    switch (DatabaseKeyCheck(m_rootPath).compare(key.bytes)) {
    case DatabaseKeyCheck::Verdict::matches:
        return false;
    case DatabaseKeyCheck::Verdict::differs:
        return true;
    case DatabaseKeyCheck::Verdict::absent:
        break;
    }
    // A store from before the check value: a key found in the keyring is the one that made the
    // database, so a refusal means damage; a key made just now means the old one was lost.
    return key.origin != EncryptionKeyStoring::KeyOrigin::stored;
}

std::optional<QString> SQLiteFrameStore::checkIntegrity() {
    try {
        SQLiteStatement check = m_database->prepare(QStringLiteral("PRAGMA quick_check(1);"));
        if (!check.step())
            return QStringLiteral("the integrity check gave no answer");
        const QString verdict = check.columnText(0).value_or(QString());
        if (verdict == QStringLiteral("ok"))
            return std::nullopt;
        return verdict;
    } catch (const SQLiteError& error) {
        if (error.storeFailureCause() == StoreFailureCause::damaged || (error.resultCode() & 0xff) == SQLITE_NOTADB)
            return error.message();
        throw;
    }
}

void SQLiteFrameStore::writeMarkerIfNeeded() {
    const QString path = m_rootPath + QStringLiteral("/.storage-format");
    QFile marker(path);
    if (marker.open(QIODevice::ReadOnly) && marker.readAll() == kStorageFormat.toUtf8())
        return;
    marker.close();
    PrivateFiles::writeFileAtomically(path, kStorageFormat.toUtf8());
}

void SQLiteFrameStore::refuseWritesWhenDamaged() const {
    if (m_damage)
        throw StoreDamageError(StoreDamageError::Kind::writesRefused);
}

QStringList SQLiteFrameStore::takeRecordingLosses() {
    return m_queue.sync([this] {
        QStringList losses;
        losses.swap(m_recordingLosses);
        return losses;
    });
}

void SQLiteFrameStore::moveRootAside(const char* reason) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_rootPath + QStringLiteral(".discarded-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_rootPath + QStringLiteral(".discarded-") + stamp + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(m_rootPath).constData(), QFile::encodeName(target).constData()) != 0)
        throw FileSystemError(FileSystemError::Kind::folder, m_rootPath, errno);
    qCCritical(AppLogger::storage(), "Moved the previous local history aside because %s: %s", reason,
               qPrintable(target));
}

void SQLiteFrameStore::makeFolders() {
    for (const QString& folder : {m_rootPath, m_thumbnailsPath, m_segmentsPath, m_encodingPath})
        PrivateFiles::makeFolder(folder);
}

void SQLiteFrameStore::openDatabase(const QByteArray& key) {
    m_database = std::make_unique<SQLiteDatabase>(m_databasePath, key);
}

bool SQLiteFrameStore::takeHolderLock() {
    m_holderLock = std::make_unique<FileLock>(m_rootPath + QStringLiteral("/.open-lock"));
    return m_holderLock->tryLock() != FileLock::Outcome::heldElsewhere;
}

void SQLiteFrameStore::sweepLeftovers() {
    const StoreSweep::Result swept = StoreSweep(*m_database, m_rootPath, m_thumbnailsPath, m_segmentsPath).run();
    if (swept.total() > 0)
        qCWarning(AppLogger::storage(),
                  "Removed %d files that interrupted writes left behind (%d temporary, %d thumbnails, %d segments)",
                  swept.total(), swept.temporaryFiles, swept.thumbnails, swept.segments);
}

void SQLiteFrameStore::discardInterruptedEncoding() {
    QDir encoding(m_encodingPath);
    if (!encoding.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        encoding.removeRecursively();
        qCCritical(AppLogger::storage(), "Discarded interrupted video encoding work directory");
    }
    PrivateFiles::makeFolder(m_encodingPath);
    m_database->inImmediateTransaction([this] { cleanUpStaleSegments(); });
}

void SQLiteFrameStore::cleanUpStaleSegments() {
    QList<std::pair<int64_t, QString>> stale;
    {
        SQLiteStatement select =
            m_database->prepare(QStringLiteral("SELECT id, filename FROM segments WHERE closed_at IS NULL;"));
        while (select.step())
            stale.append({select.columnInt64(0), select.columnText(1).value_or(QString())});
    }
    if (stale.isEmpty())
        return;
    SQLiteStatement unlink = m_database->prepare(kUnlinkSegmentFrames);
    SQLiteStatement remove = m_database->prepare(QStringLiteral("DELETE FROM segments WHERE id = ?;"));
    for (const auto& [rowID, filename] : stale) {
        if (!filename.isEmpty())
            QFile::remove(segmentPath(filename));
        unlink.reset();
        unlink.bindInt64(1, rowID);
        unlink.step();
        remove.reset();
        remove.bindInt64(1, rowID);
        remove.step();
    }
    qCCritical(AppLogger::storage(), "Cleaned up %lld stale video segments", qlonglong(stale.size()));
}

void SQLiteFrameStore::hardenFilePermissions() {
    for (const char* name : {"/index.db", "/index.db-wal", "/index.db-shm", "/.storage-format"})
        setOwnerOnly(m_rootPath + QLatin1String(name));
}

void SQLiteFrameStore::hardenFilePermissionsAfterCommit() {
    // The data is committed by now: a failure here is worth a log line, not a failed call.
    try {
        hardenFilePermissions();
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(), "Could not make the database files owner-only: %s",
                  qPrintable(describeError(error)));
    }
}

const EncryptionKeyRecord& SQLiteFrameStore::requireSealingKey() {
    if (!m_sealingKey)
        m_sealingKey = m_keyStore->loadOrCreateSealingKey();
    return *m_sealingKey;
}

QString SQLiteFrameStore::thumbnailPath(const QString& idText) const {
    return m_thumbnailsPath + QLatin1Char('/') + idText + QStringLiteral(".enc");
}

QString SQLiteFrameStore::segmentPath(const QString& filename) const {
    return m_segmentsPath + QLatin1Char('/') + filename + QStringLiteral(".enc");
}

void SQLiteFrameStore::shutdown() {
    m_queue.sync([this] { shutdownOnQueue(); });
}

void SQLiteFrameStore::shutdownOnQueue() {
    if (m_isShutDown)
        return;
    m_isShutDown = true;
    handOffOpenSegment();
    m_encoder.drain();
    applyFinishedEncodings();
    try {
        // A damaged database is not written into, not even by a checkpoint.
        if (!m_damage)
            m_database->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    } catch (const SQLiteError&) {
        // The log is folded in at the next opening instead.
    }
    m_database->close();
}

// ---------------------------------------------------------------------------------------------
// Loading recent history

QList<MemoryFrame> SQLiteFrameStore::recentFrames(int64_t limit) {
    return m_queue.sync([&] { return fetchFrames(limit); });
}

std::optional<QByteArray> SQLiteFrameStore::thumbnailJPEG(const QUuid& frameID) {
    return m_queue.sync([&]() -> std::optional<QByteArray> {
        const EncryptionKeyRecord key = requireSealingKey();
        // A thumbnail that is missing, damaged or sealed for another frame leaves the frame
        // without a picture; its pixel size still says how large it was.
        const QString file = thumbnailPath(StoreEncoding::uuidText(frameID));
        if (!QFileInfo::exists(file))
            return std::nullopt;
        try {
            return AEAD::readSealedFile(file, key.key, AEAD::thumbnailAssociatedData(frameID));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

QList<MemoryFrame> SQLiteFrameStore::fetchFrames(int64_t limit) {
    SQLiteStatement select = m_database->prepare(
        QStringLiteral("SELECT id, captured_at, text, signature, display_name, pixel_width, pixel_height,\n"
                       "       app_bundle_id, app_name, window_title, browser_url\n"
                       "FROM frames WHERE deleted_at IS NULL\nORDER BY captured_at DESC LIMIT ?;"));
    select.bindInt64(1, limit);
    SQLiteStatement regions = m_database->prepare(QStringLiteral(
        "SELECT text, x, y, width, height, confidence FROM ocr_regions WHERE frame_id = ? ORDER BY id ASC;"));

    QList<MemoryFrame> frames;
    // Over a damaged database the frames before the first unreadable page are still shown.
    const auto nextRow = [&] {
        try {
            return select.step();
        } catch (const SQLiteError& error) {
            if (!m_damage)
                throw;
            qCWarning(AppLogger::storage(), "Stopped reading a damaged history after %lld frames: %s",
                      qlonglong(frames.size()), qPrintable(error.message()));
            return false;
        }
    };
    while (nextRow()) {
        const std::optional<QString> idText = select.columnText(0);
        const std::optional<QUuid> id = StoreEncoding::uuidFromText(idText);
        if (!id)
            continue;
        MemoryFrame frame;
        frame.id = *id;
        frame.capturedAt = StoreEncoding::dateFromStored(select.columnDouble(1));
        frame.text = select.columnText(2).value_or(QString());
        frame.signature = StoreEncoding::signatureFromStored(select.columnInt64(3));
        frame.displayName = select.columnText(4).value_or(QString());
        frame.pixelSize = QSizeF(select.columnDouble(5), select.columnDouble(6));
        frame.context = readContext(select, 7);
        // Thumbnails are not read here: a loaded history of thousands of frames would hold
        // hundreds of megabytes of pictures. The timeline asks for each one when it shows it.
        try {
            regions.reset();
            regions.bindText(1, *idText);
            while (regions.step()) {
                OCRRegion region;
                region.id = QUuid::createUuid();
                region.text = regions.columnText(0).value_or(QString());
                region.normalizedRect = QRectF(regions.columnDouble(1), regions.columnDouble(2),
                                               regions.columnDouble(3), regions.columnDouble(4));
                region.confidence = regions.columnDouble(5);
                frame.regions.append(region);
            }
        } catch (const SQLiteError&) {
            frame.regions.clear();
        }
        frames.append(std::move(frame));
    }
    return frames;
}

QList<PersistedAudioChunk> SQLiteFrameStore::recentAudioChunks(int64_t limit) {
    return m_queue.sync([&] {
        SQLiteStatement select = m_database->prepare(
            kAudioChunkColumns + QStringLiteral("WHERE deleted_at IS NULL\nORDER BY captured_at DESC\nLIMIT ?;"));
        select.bindInt64(1, limit);
        QList<PersistedAudioChunk> chunks;
        while (select.step())
            if (std::optional<PersistedAudioChunk> chunk = readAudioChunkRow(select))
                chunks.append(std::move(*chunk));
        return chunks;
    });
}

// ---------------------------------------------------------------------------------------------
// Frame persistence, thumbnails and video segments

MemoryFrame SQLiteFrameStore::persistFrame(const MemoryFrame& frame) {
    return m_queue.sync([&] { return persistFrameOnQueue(frame); });
}

MemoryFrame SQLiteFrameStore::persistFrameOnQueue(const MemoryFrame& frame) {
    refuseWritesWhenDamaged();
    const EncryptionKeyRecord key = requireSealingKey();
    const QString idText = uuidText(frame.id);

    // Drawn once at storage size, then written at the two qualities.
    const QImage source = frame.decodedImage();
    const QImage drawn = source.isNull()
                             ? source
                             : source.scaled(ThumbnailCodec::targetSize(source.size(), ThumbnailCodec::kLargestSide),
                                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QByteArray thumbnail =
        ThumbnailCodec::encodeJPEG(drawn, ThumbnailCodec::kLargestSide, ThumbnailCodec::kThumbnailQuality);
    if (thumbnail.isEmpty())
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::thumbnailEncodingFailed);
    const QByteArray videoFrame =
        ThumbnailCodec::encodeJPEG(drawn, ThumbnailCodec::kLargestSide, ThumbnailCodec::kVideoFrameQuality);
    if (videoFrame.isEmpty())
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::thumbnailEncodingFailed);

    const QString thumbnailFile = thumbnailPath(idText);
    const bool replacesThumbnail = QFileInfo::exists(thumbnailFile);
    AEAD::writeSealedFile(thumbnail, thumbnailFile, key.key, AEAD::thumbnailAssociatedData(frame.id));
    // Without its row the new thumbnail is nobody's: it goes with the failed transaction, and so
    // does the frame's picture in the open segment, which no row would point to.
    const auto undoFiles = [&](const VideoFrameReference& reference) {
        if (!replacesThumbnail)
            QFile::remove(thumbnailFile);
        if (m_openSegment && m_openSegment->rowID == reference.segmentRowID &&
            m_openSegment->frames.size() == reference.frameIndex + 1)
            m_openSegment->frames.removeLast();
    };
    VideoFrameReference reference;
    try {
        reference = appendVideoFrame(videoFrame);
    } catch (...) {
        undoFiles({-1, -1});
        throw;
    }
    try {
        insertFrameRows(frame, idText, reference);
    } catch (...) {
        undoFiles(reference);
        throw;
    }
    hardenFilePermissionsAfterCommit();

    // Encoding starts only once the segment's last frame is committed, so the outcome it
    // records always finds that frame's row.
    if (m_openSegment && m_openSegment->frames.size() >= kFramesPerSegment)
        handOffOpenSegment();

    MemoryFrame stored = frame;
    stored.image = QImage();
    stored.thumbnailJPEG = thumbnail;
    return stored;
}

void SQLiteFrameStore::insertFrameRows(const MemoryFrame& frame, const QString& idText,
                                       const VideoFrameReference& reference) {
    if (m_options.beforeFrameTransaction)
        m_options.beforeFrameTransaction();
    m_database->inImmediateTransaction([&] {
        FrameSearchIndex search(*m_database);
        SQLiteStatement previous = m_database->prepare(QStringLiteral("SELECT captured_at FROM frames WHERE id = ?;"));
        previous.bindText(1, idText);
        if (previous.step())
            search.remove(idText, previous.columnDouble(0));

        SQLiteStatement removeFrame = m_database->prepare(QStringLiteral("DELETE FROM frames WHERE id = ?;"));
        removeFrame.bindText(1, idText);
        removeFrame.step();

        SQLiteStatement insertFrame = m_database->prepare(
            QStringLiteral("INSERT INTO frames (\n"
                           "    id, captured_at, text, signature, display_name, pixel_width, pixel_height,\n"
                           "    app_bundle_id, app_name, window_title, browser_url,\n"
                           "    segment_id, segment_frame_index, segment_time_seconds,\n"
                           "    thumbnail_blob, thumbnail_nonce, thumbnail_tag, deleted_at\n"
                           ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL, NULL, NULL);"));
        insertFrame.bindText(1, idText);
        insertFrame.bindDouble(2, storedDate(frame.capturedAt));
        insertFrame.bindText(3, frame.text);
        insertFrame.bindInt64(4, StoreEncoding::storedSignature(frame.signature));
        insertFrame.bindText(5, frame.displayName);
        insertFrame.bindDouble(6, frame.pixelSize.width());
        insertFrame.bindDouble(7, frame.pixelSize.height());
        bindContext(insertFrame, 8, frame.context);
        insertFrame.bindInt64(12, reference.segmentRowID);
        insertFrame.bindInt64(13, reference.frameIndex);
        insertFrame.bindDouble(14, reference.frameIndex * VideoSegmentEncoder::kSecondsPerFrame);
        insertFrame.step();

        SQLiteStatement removeRegions =
            m_database->prepare(QStringLiteral("DELETE FROM ocr_regions WHERE frame_id = ?;"));
        removeRegions.bindText(1, idText);
        removeRegions.step();
        if (!frame.regions.isEmpty()) {
            SQLiteStatement insertRegion = m_database->prepare(
                QStringLiteral("INSERT INTO ocr_regions (frame_id, text, x, y, width, height, confidence)\n"
                               "VALUES (?, ?, ?, ?, ?, ?, ?);"));
            for (const OCRRegion& region : frame.regions) {
                insertRegion.reset();
                insertRegion.bindText(1, idText);
                insertRegion.bindText(2, region.text);
                insertRegion.bindDouble(3, region.normalizedRect.x());
                insertRegion.bindDouble(4, region.normalizedRect.y());
                insertRegion.bindDouble(5, region.normalizedRect.width());
                insertRegion.bindDouble(6, region.normalizedRect.height());
                insertRegion.bindDouble(7, region.confidence);
                insertRegion.step();
            }
        }

        search.add({idText, storedDate(frame.capturedAt), frame.text, frame.context.appName.value_or(QString()),
                    frame.context.windowTitle.value_or(QString()), frame.context.browserURL.value_or(QString())});

        SQLiteStatement countFrame =
            m_database->prepare(QStringLiteral("UPDATE segments SET frame_count = frame_count + 1 WHERE id = ?;"));
        countFrame.bindInt64(1, reference.segmentRowID);
        countFrame.step();
    });
}

SQLiteFrameStore::VideoFrameReference SQLiteFrameStore::appendVideoFrame(const QByteArray& jpeg) {
    if (m_openSegment && m_openSegment->frames.size() >= kFramesPerSegment)
        handOffOpenSegment();
    if (!m_openSegment) {
        const EncryptionKeyRecord& key = requireSealingKey();
        const double openedAt = now();
        OpenSegment segment;
        segment.filename = QStringLiteral("segment-") + QString::number(int64_t(openedAt)) + QLatin1Char('-') +
                           uuidText(QUuid::createUuid()) + QStringLiteral(".mp4");
        SQLiteStatement insert = m_database->prepare(
            QStringLiteral("INSERT INTO segments (filename, opened_at, frame_count, width, height, encryption_key_id)\n"
                           "VALUES (?, ?, 0, ?, ?, ?);"));
        insert.bindText(1, segment.filename);
        insert.bindDouble(2, openedAt);
        insert.bindInt64(3, 0);
        insert.bindInt64(4, 0);
        insert.bindText(5, key.id);
        insert.step();
        segment.rowID = m_database->lastInsertRowID();
        m_openSegment = std::move(segment);
    }
    m_openSegment->frames.append(jpeg);
    return {m_openSegment->rowID, int(m_openSegment->frames.size() - 1)};
}

void SQLiteFrameStore::handOffOpenSegment() {
    if (!m_openSegment)
        return;
    OpenSegment segment = std::move(*m_openSegment);
    m_openSegment.reset();
    if (segment.frames.isEmpty()) {
        discardSegmentRow(segment.rowID);
        return;
    }
    const EncryptionKeyRecord key = requireSealingKey();
    const std::optional<QString> ffmpeg =
        m_options.ffmpegPath ? m_options.ffmpegPath : VideoSegmentEncoder::locateFFmpeg();
    const auto timeLimit = m_options.encodingTimeLimit;
    m_encodingSegments.insert(segment.filename);
    m_encoder.async([this, segment = std::move(segment), key, ffmpeg, timeLimit] {
        FinishedEncoding finished{segment.filename, segment.rowID, segment.frames.size(), {}, {}};
        try {
            if (!ffmpeg) {
                qCCritical(AppLogger::storage(), "FFmpeg executable is unavailable");
                throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::ffmpegUnavailable);
            }
            const QByteArray video = VideoSegmentEncoder::encode(*ffmpeg, segment.frames, timeLimit);
            finished.sealedFile =
                AEAD::encodeFile(AEAD::seal(video, key.key, AEAD::segmentAssociatedData(segment.filename, key.id)));
        } catch (const std::exception& error) {
            finished.failure = describeError(error);
        }
        {
            std::lock_guard lock(m_finishedMutex);
            m_finished.append(std::move(finished));
        }
        m_queue.async([this] { applyFinishedEncodings(); });
    });
}

void SQLiteFrameStore::applyFinishedEncodings() {
    QList<FinishedEncoding> finished;
    {
        std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (FinishedEncoding& segment : finished) {
        m_encodingSegments.remove(segment.filename);
        if (!m_database->isOpen())
            continue; // the next opening removes the unfinished row
        try {
            if (!segment.failure.isEmpty())
                throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::videoEncodingFailed);
            // Deleting all data or purging every frame of the segment meanwhile leaves nothing
            // to attach the video to.
            SQLiteStatement count =
                m_database->prepare(QStringLiteral("SELECT COUNT(*) FROM frames WHERE segment_id = ?;"));
            count.bindInt64(1, segment.rowID);
            count.step();
            if (count.columnInt64(0) == 0) {
                discardSegmentRow(segment.rowID);
                continue;
            }
            PrivateFiles::writeFileAtomically(segmentPath(segment.filename), segment.sealedFile);
            SQLiteStatement close =
                m_database->prepare(QStringLiteral("UPDATE segments SET closed_at = ? WHERE id = ?;"));
            close.bindDouble(1, now());
            close.bindInt64(2, segment.rowID);
            close.step();
        } catch (const std::exception& error) {
            const QString reason = segment.failure.isEmpty() ? describeError(error) : segment.failure;
            qCCritical(AppLogger::storage(), "Failed to close video segment with %lld frames: %s",
                       qlonglong(segment.frameCount), qPrintable(reason));
            m_recordingLosses.append(QStringLiteral("The video of %1 recorded frames could not be saved: %2")
                                         .arg(segment.frameCount)
                                         .arg(reason));
            QFile::remove(segmentPath(segment.filename));
            discardSegmentRow(segment.rowID);
        }
    }
}

void SQLiteFrameStore::discardSegmentRow(int64_t rowID) {
    // The frames keep their rows and thumbnails; only their place in a video goes.
    try {
        SQLiteStatement unlink = m_database->prepare(kUnlinkSegmentFrames);
        unlink.bindInt64(1, rowID);
        unlink.step();
        SQLiteStatement remove = m_database->prepare(QStringLiteral("DELETE FROM segments WHERE id = ?;"));
        remove.bindInt64(1, rowID);
        remove.step();
    } catch (const SQLiteError&) {
        // A row left open is removed by the next opening.
    }
}

void SQLiteFrameStore::finishPendingEncodings() {
    m_queue.sync([this] {
        m_encoder.drain();
        applyFinishedEncodings();
    });
}

// ---------------------------------------------------------------------------------------------
// Search

QString SQLiteFrameStore::buildMatchQuery(const QString& trimmedQuery) {
    const auto quoted = [](QString text) {
        return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    };
    const QStringList terms = splitSearchTerms(trimmedQuery);
    if (terms.isEmpty())
        return quoted(trimmedQuery);
    QStringList phrases;
    for (const QString& term : terms)
        phrases.append(quoted(term) + QLatin1Char('*'));
    return phrases.join(QLatin1Char(' '));
}

QString SQLiteFrameStore::likePattern(const QString& term) {
    return AudioSearchIndex::likePattern(term);
}

QList<QUuid> SQLiteFrameStore::searchFrames(const QString& query, int64_t limit) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QStringList terms = splitSearchTerms(trimmed);
    return m_queue.sync([&] {
        FrameSearchIndex index(*m_database);
        return index.search(terms.isEmpty() ? buildMatchQuery(trimmed) : index.matchQuery(terms), limit);
    });
}

QList<PersistedAudioChunk> SQLiteFrameStore::searchAudioChunks(const QString& query, int64_t limit) {
    const QStringList terms = splitSearchTerms(query);
    if (terms.isEmpty())
        return {};
    return m_queue.sync([&] {
        SQLiteStatement select = AudioSearchIndex(*m_database).prepareSearch(terms, limit);
        QList<PersistedAudioChunk> chunks;
        while (select.step())
            if (std::optional<PersistedAudioChunk> chunk = readAudioChunkRow(select))
                chunks.append(std::move(*chunk));
        qCDebug(AppLogger::storage(), "Audio transcript search returned %lld chunk(s)", qlonglong(chunks.size()));
        return chunks;
    });
}

// ---------------------------------------------------------------------------------------------
// Retention, purge, deletion and usage

int64_t SQLiteFrameStore::markFramesDeleted(Date cutoff) {
    return m_queue.sync([&]() -> int64_t {
        refuseWritesWhenDamaged();
        struct Marked {
            QString id;
            std::optional<QString> filename;
            double capturedAt;
        };
        QList<Marked> rows;
        {
            SQLiteStatement select = m_database->prepare(
                QStringLiteral("SELECT frames.id, segments.filename, frames.captured_at FROM frames\n"
                               "LEFT JOIN segments ON segments.id = frames.segment_id\n"
                               "WHERE frames.captured_at < ? AND frames.deleted_at IS NULL;"));
            select.bindDouble(1, storedDate(cutoff));
            while (select.step())
                if (const std::optional<QString> id = select.columnText(0))
                    rows.append({*id, select.columnText(1), select.columnDouble(2)});
        }
        if (rows.isEmpty())
            return 0;
        const double markedAt = now();
        m_database->inImmediateTransaction([&] {
            SQLiteStatement mark =
                m_database->prepare(QStringLiteral("UPDATE frames SET deleted_at = ? WHERE id = ?;"));
            SQLiteStatement enqueue = m_database->prepare(
                QStringLiteral("INSERT INTO purge_queue(frame_id, segment_filename, queued_at)\nVALUES (?, ?, ?);"));
            FrameSearchIndex search(*m_database);
            for (const auto& [id, filename, capturedAt] : rows) {
                mark.reset();
                mark.bindDouble(1, markedAt);
                mark.bindText(2, id);
                mark.step();
                enqueue.reset();
                enqueue.bindText(1, id);
                enqueue.bindText(2, filename);
                enqueue.bindDouble(3, markedAt);
                enqueue.step();
                search.remove(id, capturedAt);
            }
            search.pruneTerms();
        });
        return rows.size();
    });
}

int64_t SQLiteFrameStore::purgeDeletedFrames() {
    return m_queue.sync([this] { return purgeQueueBatch(); });
}

int64_t SQLiteFrameStore::purgeQueueBatch() {
    refuseWritesWhenDamaged();
    struct Entry {
        int64_t queueID;
        QString frameID;
        std::optional<QString> segment;
    };
    QList<Entry> entries;
    {
        SQLiteStatement select = m_database->prepare(
            QStringLiteral("SELECT id, frame_id, segment_filename FROM purge_queue LIMIT %1;").arg(kPurgeBatchSize));
        while (select.step())
            entries.append({select.columnInt64(0), select.columnText(1).value_or(QString()), select.columnText(2)});
    }
    QHash<QString, int64_t> liveFrames;
    for (const Entry& entry : entries) {
        if (!entry.segment || liveFrames.contains(*entry.segment))
            continue;
        SQLiteStatement count = m_database->prepare(
            QStringLiteral("SELECT COUNT(*) FROM frames\nJOIN segments ON segments.id = frames.segment_id\n"
                           "WHERE segments.filename = ? AND frames.deleted_at IS NULL;"));
        count.bindText(1, *entry.segment);
        count.step();
        liveFrames.insert(*entry.segment, count.columnInt64(0));
    }
    int64_t purged = 0;
    m_database->inImmediateTransaction([&] {
        SQLiteStatement removeFrame = m_database->prepare(QStringLiteral("DELETE FROM frames WHERE id = ?;"));
        SQLiteStatement removeEntry = m_database->prepare(QStringLiteral("DELETE FROM purge_queue WHERE id = ?;"));
        for (const Entry& entry : entries) {
            if (StoreEncoding::uuidFromText(entry.frameID))
                QFile::remove(thumbnailPath(entry.frameID));
            removeFrame.reset();
            removeFrame.bindText(1, entry.frameID);
            removeFrame.step();
            removeEntry.reset();
            removeEntry.bindInt64(1, entry.queueID);
            removeEntry.step();
            ++purged;
        }
    });
    for (auto it = liveFrames.cbegin(); it != liveFrames.cend(); ++it) {
        // A segment still being filled or encoded is left alone: its outcome is recorded later,
        // and a segment whose frames are all gone by then is dropped at that point.
        if (it.value() != 0 || m_encodingSegments.contains(it.key()) ||
            (m_openSegment && m_openSegment->filename == it.key()))
            continue;
        QFile::remove(segmentPath(it.key()));
        SQLiteStatement remove = m_database->prepare(QStringLiteral("DELETE FROM segments WHERE filename = ?;"));
        remove.bindText(1, it.key());
        remove.step();
    }
    hardenFilePermissionsAfterCommit();
    return purged;
}

int64_t SQLiteFrameStore::deleteAudioChunks(Date cutoff) {
    return m_queue.sync([&]() -> int64_t {
        refuseWritesWhenDamaged();
        QList<std::pair<QString, double>> rows;
        {
            SQLiteStatement select = m_database->prepare(QStringLiteral(
                "SELECT id, captured_at FROM audio_chunks\nWHERE captured_at < ? AND deleted_at IS NULL;"));
            select.bindDouble(1, storedDate(cutoff));
            while (select.step())
                if (const std::optional<QString> id = select.columnText(0))
                    rows.append({*id, select.columnDouble(1)});
        }
        if (rows.isEmpty())
            return 0;
        m_database->inImmediateTransaction([&] {
            SQLiteStatement remove = m_database->prepare(QStringLiteral("DELETE FROM audio_chunks WHERE id = ?;"));
            AudioSearchIndex search(*m_database);
            for (const auto& [id, capturedAt] : rows) {
                remove.reset();
                remove.bindText(1, id);
                remove.step();
                search.remove(id, capturedAt);
            }
            search.pruneWords();
        });
        return rows.size();
    });
}

void SQLiteFrameStore::deleteAllData() {
    m_queue.sync([this] { deleteAllDataOnQueue(); });
}

void SQLiteFrameStore::deleteAllDataOnQueue() {
    refuseWritesWhenDamaged();
    // The open segment's pictures are simply dropped: encoding them only to delete the video
    // would make clearing the history wait on (or fail with) the encoder. Segments still being
    // encoded find their row gone when they finish and are dropped then.
    m_openSegment.reset();
    m_database->inImmediateTransaction([this] {
        m_database->execute(QStringLiteral("DELETE FROM ocr_regions;\n"
                                           "DELETE FROM audio_chunks;\nDELETE FROM frames;\n"
                                           "DELETE FROM segments;\nDELETE FROM purge_queue;"));
        FrameSearchIndex(*m_database).clear();
        AudioSearchIndex(*m_database).clear();
    });
    for (const QString& folder : {m_segmentsPath, m_thumbnailsPath}) {
        if (QFileInfo(folder).isDir() && !QDir(folder).removeRecursively())
            throw FileSystemError(FileSystemError::Kind::folder, folder, EIO);
    }
    for (const QString& folder : {m_segmentsPath, m_encodingPath, m_thumbnailsPath})
        PrivateFiles::makeFolder(folder);
    hardenFilePermissionsAfterCommit();
}

StorageUsage SQLiteFrameStore::storageUsage() {
    return m_queue.sync([this] { return computeStorageUsage(); });
}

StorageUsage SQLiteFrameStore::computeStorageUsage() {
    StorageUsage usage;
    usage.metadataBytes = allocatedSize(m_databasePath) + allocatedSize(m_databasePath + QStringLiteral("-wal")) +
                          allocatedSize(m_databasePath + QStringLiteral("-shm"));
    usage.videoBytes = folderSize(m_segmentsPath).bytes;
    const FolderSize thumbnails = folderSize(m_thumbnailsPath);
    usage.thumbnailBytes = thumbnails.bytes;
    usage.thumbnailCount = thumbnails.files;
    const int64_t rootBytes = folderSize(m_rootPath).bytes;
    usage.otherBytes = std::max<int64_t>(0, rootBytes - usage.metadataBytes - usage.videoBytes - usage.thumbnailBytes);
    // The program's own size: on Linux the executable stands in for the application bundle.
    if (QCoreApplication::instance())
        usage.appBundleBytes = allocatedSize(QCoreApplication::applicationFilePath());
    const auto count = [this](const char* sql) {
        SQLiteStatement statement = m_database->prepare(QString::fromLatin1(sql));
        return statement.step() ? statement.columnInt64(0) : int64_t(0);
    };
    usage.frameCount = count("SELECT COUNT(*) FROM frames WHERE deleted_at IS NULL;");
    usage.videoSegmentCount = count("SELECT COUNT(*) FROM segments;");
    usage.pendingPurgeCount = count("SELECT COUNT(*) FROM purge_queue;");
    return usage;
}

// ---------------------------------------------------------------------------------------------
// Audio chunk rows and nearest frame

void SQLiteFrameStore::persistAudioChunk(const PersistedAudioChunk& chunk) {
    m_queue.sync([&] {
        refuseWritesWhenDamaged();
        m_database->inImmediateTransaction([&] {
            const QString idText = uuidText(chunk.id);
            AudioSearchIndex search(*m_database);
            SQLiteStatement previous =
                m_database->prepare(QStringLiteral("SELECT captured_at FROM audio_chunks WHERE id = ?;"));
            previous.bindText(1, idText);
            if (previous.step())
                search.remove(idText, previous.columnDouble(0));

            SQLiteStatement insert =
                m_database->prepare(QStringLiteral("INSERT OR REPLACE INTO audio_chunks (\n"
                                                   "    id, frame_id, captured_at, duration_seconds, source,\n"
                                                   "    app_bundle_id, app_name, window_title, browser_url,\n"
                                                   "    transcript, deleted_at\n"
                                                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL);"));
            insert.bindText(1, idText);
            if (chunk.frameID)
                insert.bindText(2, uuidText(*chunk.frameID));
            else
                insert.bindNull(2);
            insert.bindDouble(3, storedDate(chunk.capturedAt));
            insert.bindDouble(4, chunk.duration);
            insert.bindText(5, chunk.source == AudioSource::microphone ? QStringLiteral("microphone")
                                                                       : QStringLiteral("system"));
            bindContext(insert, 6, chunk.context);
            insert.bindText(10, chunk.transcript);
            insert.step();
            search.add({idText, storedDate(chunk.capturedAt), chunk.transcript, chunk.context.appName,
                        chunk.context.windowTitle, chunk.context.browserURL});
            qCDebug(AppLogger::storage(), "Saved audio transcript chunk %s with app context %s",
                    qPrintable(uuidText(chunk.id)),
                    qPrintable(chunk.context.appName.value_or(QStringLiteral("unknown"))));
        });
    });
}

std::optional<QUuid> SQLiteFrameStore::nearestFrameID(Date date, double withinSeconds) {
    return m_queue.sync([&]() -> std::optional<QUuid> {
        const double moment = storedDate(date);
        SQLiteStatement select = m_database->prepare(QStringLiteral(
            "SELECT id, captured_at FROM frames\nWHERE deleted_at IS NULL\n  AND captured_at BETWEEN ? AND ?\n"
            "ORDER BY ABS(captured_at - ?) ASC\nLIMIT 1;"));
        select.bindDouble(1, moment - withinSeconds);
        select.bindDouble(2, moment + withinSeconds);
        select.bindDouble(3, moment);
        if (!select.step())
            return std::nullopt;
        return StoreEncoding::uuidFromText(select.columnText(0));
    });
}

} // namespace pastframe
