#include "storage/SQLiteFrameStore.h"

#include "engine/base/AppLogger.h"
#include "storage/AEAD.h"
#include "storage/AudioChunkRows.h"
#include "storage/AudioSearchIndex.h"
#include "storage/BackgroundPageCheck.h"
#include "storage/DatabaseKeyCheck.h"
#include "storage/DatabasePageCheck.h"
#include "storage/DatabaseReplacement.h"
#include "storage/FileSystemError.h"
#include "storage/FrameRows.h"
#include "storage/FrameSearchIndex.h"
#include "storage/LockedKeyBytes.h"
#include "storage/PrivateFiles.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/SQLiteFrameStoreError.h"
#include "storage/SearchTerms.h"
#include "storage/SetAsideHistories.h"
#include "storage/StorageUsageMeter.h"
#include "storage/StoreCloseRecord.h"
#include "storage/StoreCompaction.h"
#include "storage/StoreDamageError.h"
#include "storage/StoreEncoding.h"
#include "storage/StoreSchema.h"
#include "storage/StoreSweep.h"
#include "storage/ThumbnailCodec.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <sqlite3.h>

namespace pastframe {
namespace {

using StoreEncoding::storedDate;
using StoreEncoding::uuidText;

} // namespace

// ---------------------------------------------------------------------------------------------
// Opening, layout and shut-down

SQLiteFrameStore::SQLiteFrameStore(std::shared_ptr<EncryptionKeyStoring> keyStore, SQLiteFrameStoreOptions options)
    : m_keyStore(std::move(keyStore)), m_options(std::move(options)),
      m_layout(m_options.rootPath.isEmpty() ? defaultRootPath() : QDir::cleanPath(m_options.rootPath)),
      m_heldKeyItems(*m_keyStore, m_options.keyItemsInterval, m_options.keyringWaits, m_options.opening,
                     m_layout.keyInNoKeyringNotePath) {
    // The opening runs on the database's own thread, like everything after it.
    m_queue.sync([this] { open(); });
    if (m_options.keyringChanges)
        // Told on whatever thread saw the change; the look runs on the looks' own worker.
        m_keyringChanges = m_options.keyringChanges->subscribe([this] { m_heldKeyItems.lookNow(); });
}

SQLiteFrameStore::~SQLiteFrameStore() {
    m_keyringChanges = {};
    m_closing = true;
    try {
        m_queue.sync([this] { shutdownOnQueue(); });
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(), "Closing the frame store failed: %s", qPrintable(describeError(error)));
    }
    // Before the queue its findings go to.
    m_backgroundCheck.reset();
}

QString SQLiteFrameStore::defaultRootPath() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/com.tovermil.Pastframe/Memory");
}

bool SQLiteFrameStore::holdsHistory(const QString& rootPath) {
    return QFileInfo::exists(StoreLayout(rootPath).databasePath) || SetAsideHistories(rootPath).any();
}

void SQLiteFrameStore::open() {
    if (QFileInfo(m_layout.rootPath).isDir()) {
        QFile marker(m_layout.rootPath + QStringLiteral("/.storage-format"));
        const bool readable = marker.open(QIODevice::ReadOnly);
        const QString text = readable ? QString::fromUtf8(marker.readAll()).trimmed() : QString();
        if (text.isEmpty()) {
            // Left without a marker by an opening that failed early, or the one-byte file went on
            // its own. Nothing says the layout differs: a database that opens with its key below
            // is kept and the marker written again, and one that does not is dealt with there.
            if (QFileInfo::exists(m_layout.databasePath))
                qCWarning(AppLogger::storage(), "The storage format marker is missing; keeping the history");
        } else if (text != kStorageFormat) {
            moveRootAside(SetAsideHistory::Reason::otherLayout, "its storage format differs");
        }
    }
    makeFolders();
    QFile::remove(m_layout.rootPath + QStringLiteral("/index.db.enc"));
    // Deleting all data was confirmed and not finished when the last run ended: everything here
    // goes, whatever state the deletion left it in.
    const bool clearing = QFileInfo::exists(m_layout.clearingMarkerPath);

    // An unavailable keyring throws here, before anything is moved or made.
    EncryptionKeyStoring::DatabaseKey key;
    try {
        key = m_keyStore->loadOrCreateDatabaseKeyWithOrigin();
    } catch (...) {
        // Said now, not once a keyring gives a key: until then the earlier run's word that it holds
        // the key and records would stand.
        if (lastRunEndedWithKeyInNoKeyring())
            reportLastRunKey(clearing ? StoreOpening::LastRunKeyNews::deletedAnyway
                                      : StoreOpening::LastRunKeyNews::lost);
        throw;
    }
    // SQLCipher keeps what it needs of the key itself; this copy stays while the store is open, for
    // the keyring's item to be written back from should it go missing.
    auto databaseKey = std::make_unique<LockedKeyBytes>(key.bytes);
    LockedKeyBytes::wipeIfSoleHolder(key.bytes);
    // Another process holding the store is writing to it: its history is not ours to delete.
    if (clearing)
        m_holdsStore = takeHolderLock();
    const bool finishesClearing = clearing && m_holdsStore;
    if (finishesClearing)
        finishInterruptedClearing(databaseKey);
    key.bytes = databaseKey->view();
    if (!clearing)
        refuseMissingDatabase();
    // A database made by this opening holds nothing to check.
    bool madeNow = QFileInfo(m_layout.databasePath).size() == 0 &&
                   QFileInfo(m_layout.databasePath + QStringLiteral("-wal")).size() == 0;
    // Taken before the database is opened: a crash from here on leaves no note of a clean close.
    bool closedCleanly = StoreCloseRecord(m_layout.rootPath, m_layout.databasePath).take();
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
        } else {
            qCCritical(AppLogger::storage(), "SQLCipher key was rejected; resetting local storage");
            // The last run held the key while no keyring kept it, and ended so: that is how it was lost.
            if (QFileInfo::exists(m_layout.keyInNoKeyringNotePath)) {
                moveRootAside(SetAsideHistory::Reason::keyNotInKeyring,
                              "the database key was lost with its keyring while the last run held it");
                reportLastRunKey(StoreOpening::LastRunKeyNews::lostAndSetAside);
            } else {
                moveRootAside(SetAsideHistory::Reason::keyRejected, "the database key was rejected");
            }
            makeFolders();
            openDatabase(key.bytes);
            closedCleanly = false;
            madeNow = true;
        }
    }
    m_databaseKey = std::move(databaseKey);
    makeParts();
    // After a crash, or once the file changed behind the store's back, nothing is written before
    // every page has been checked; after a clean close the check runs on in the background.
    if (!closedCleanly && !madeNow) {
        if (std::optional<QString> damage = checkIntegrity(key.bytes)) {
            // Nothing is written from here on: no migration, no clean-up, no marker.
            setDamage(StoreDamageError(StoreDamageError::Kind::databaseDamaged, *damage).description());
            qCCritical(AppLogger::storage(), "The local history database is damaged; it stays readable only: %s",
                       qPrintable(*damage));
            return;
        }
    }
    bringLayoutUpToDate();
    // Another process that has this store open may be between writing a file and committing its
    // row: what looks left behind is then still being written.
    if (!m_holderLock)
        m_holdsStore = takeHolderLock();
    if (m_holdsStore) {
        m_segments->discardInterrupted();
        // Only an interrupted run leaves files behind; after a clean close there is nothing to
        // look for among a year of pictures. A deletion being finished takes every file anyway,
        // folder by folder, where the sweep would look at each.
        if (!closedCleanly && !finishesClearing)
            sweepLeftovers();
    } else {
        qCWarning(AppLogger::storage(),
                  "Another process has this store open; leaving its open video segment and files alone");
    }
    // The keyring holds the key that opened the history: whatever an earlier run noted of a key held
    // only by it is over.
    if (m_holdsStore && QFileInfo::exists(m_layout.keyInNoKeyringNotePath)) {
        QFile::remove(m_layout.keyInNoKeyringNotePath);
        // A history deleted as the user asked opens with new keys: nothing came back, nor was lost.
        reportLastRunKey(finishesClearing ? StoreOpening::LastRunKeyNews::deletedAnyway
                                          : StoreOpening::LastRunKeyNews::back);
    }
    // Rewritten only when it says something else, so that a full disk does not fail an opening.
    writeMarkerIfNeeded();
    DatabaseKeyCheck(m_layout.rootPath).writeIfNeeded(key.bytes);
    m_layout.restrictDatabaseFiles();
    // Held from the start, like the database key: a keyring deleted before the first picture of this
    // run is stored would otherwise take with it the key of every picture stored before. A deletion
    // of all data being finished gives the history a new one.
    if (m_holdsStore && m_clearing == Clearing::none)
        requireSealingKey();
    // They run on the store's worker once the opening has returned, so that the recording need not
    // wait for them; frames stored meanwhile wait their turn on the worker. The check reads the
    // file as the compaction leaves it. An interrupted deletion goes on to its new keys there.
    std::shared_ptr<LockedKeyBytes> checkKey;
    if (closedCleanly && !madeNow && !finishesClearing)
        checkKey = std::make_shared<LockedKeyBytes>(key.bytes);
    const bool compacts = m_holdsStore && !madeNow;
    m_queue.async([this, checkKey, compacts] {
        if (compacts && !m_closing)
            StoreCompaction(*m_database, m_layout.databasePath).runIfMostlyFree([this] { return m_closing.load(); });
        if (m_clearing != Clearing::none && !m_closing) {
            try {
                finishClearing();
            } catch (const std::exception& error) {
                noteClearingUnfinished(error);
            }
        }
        if (checkKey && !m_closing)
            startBackgroundCheck(checkKey->view());
    });
    qCInfo(AppLogger::storage(), "SQLite frame store initialized");
}

bool SQLiteFrameStore::lastRunEndedWithKeyInNoKeyring() {
    // A note while another process holds the store is that process's, which may hold the key still.
    return QFileInfo::exists(m_layout.keyInNoKeyringNotePath) && takeHolderLock();
}

void SQLiteFrameStore::reportLastRunKey(StoreOpening::LastRunKeyNews news) const {
    if (m_options.opening)
        m_options.opening->reportLastRunKey(news);
}

void SQLiteFrameStore::removeDatabaseFiles() {
    for (const QString& path : {m_layout.databasePath, m_layout.databasePath + QStringLiteral("-wal"),
                                m_layout.databasePath + QStringLiteral("-shm"),
                                m_layout.rootPath + QLatin1Char('/') + DatabaseKeyCheck::kFileName})
        if (!QFile::remove(path) && QFileInfo::exists(path))
            throw FileSystemError(FileSystemError::Kind::remove, path, EIO);
}

void SQLiteFrameStore::finishInterruptedClearing(std::unique_ptr<LockedKeyBytes>& key) {
    // An opening that fails (a full disk) is tried again every half minute: the engine says it once,
    // when the deletion is finished.
    qCDebug(AppLogger::storage(), "Deleting all data was interrupted; it is finished before anything is stored");
    {
        std::lock_guard lock(m_openingNewsMutex);
        m_deletionFinishedAtOpening = true;
    }
    const DatabaseReplacement replacement(m_layout);
    replacement.removeLeftovers();
    // The new file took the database's name before the keyring made its key the database key:
    // the history is deleted and under its new keys already, and the keyring catches up.
    if (std::optional<QByteArray> pending = m_keyStore->pendingDatabaseKey()) {
        const bool swapped = replacement.fileInPlaceOpensWith(*pending);
        if (swapped)
            key = std::make_unique<LockedKeyBytes>(*pending);
        LockedKeyBytes::wipeIfSoleHolder(*pending);
        if (swapped) {
            m_clearing = Clearing::promotionLeft;
            return;
        }
    }
    // How far it came is not known, and what the file holds goes anyway: it is not even opened, so
    // that neither damage nor a half-done step can hold the deletion up. All of it runs again.
    removeDatabaseFiles();
    m_clearing = Clearing::dataLeft;
}

void SQLiteFrameStore::refuseMissingDatabase() const {
    // SQLite makes a new, empty database in a missing or empty file. With the history's pictures
    // still there, that would orphan all of them: the database was lost, not never made. (An
    // empty file beside a write-ahead log that holds the pages is a database like any other.)
    if (QFileInfo(m_layout.databasePath).size() > 0 ||
        QFileInfo(m_layout.databasePath + QStringLiteral("-wal")).size() > 0)
        return;
    const auto holdsSealedFiles = [](const QString& folder) {
        return !QDir(folder).entryList({QStringLiteral("*.enc")}, QDir::Files).isEmpty();
    };
    if (holdsSealedFiles(m_layout.thumbnailsPath) || holdsSealedFiles(m_layout.segmentsPath)) {
        qCCritical(AppLogger::storage(), "The local history database is missing or empty beside stored pictures");
        throw StoreDamageError(StoreDamageError::Kind::databaseTruncated);
    }
}

bool SQLiteFrameStore::isKeyLost(const EncryptionKeyStoring::DatabaseKey& key) const {
    switch (DatabaseKeyCheck(m_layout.rootPath).compare(key.bytes)) {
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

std::optional<QString> SQLiteFrameStore::checkIntegrity(const QByteArray& key) {
    // Nothing can change a page of the file without the key unless its authentication code then
    // fails: checking every page's code finds any damage from outside, reading the file once from
    // start to end. (A quick_check walks every tree instead, in random order: 20 minutes for a
    // 10 GB history read from disk here, at every start.)
    const qint64 size = QFileInfo(m_layout.databasePath).size();
    if (size == 0)
        return std::nullopt;
    qCInfo(AppLogger::storage(), "Checking every page of the local history (%lld MB) before recording into it",
           size / (1024 * 1024));
    QElapsedTimer timer;
    timer.start();
    try {
        if (!DatabasePageCheck::knowsLayoutOf(*m_database)) {
            // Another page layout than the one the check reads: SQLCipher's own check, which
            // works page offsets out in 32 bits in this version and is only right below 4 GiB.
            qCWarning(AppLogger::storage(), "The history database has an unexpected cipher layout; "
                                            "SQLCipher checks its pages itself");
            SQLiteStatement check = m_database->prepare(QStringLiteral("PRAGMA cipher_integrity_check;"));
            if (!check.step())
                return std::nullopt; // a row for each page that fails, none when all pass
            return check.columnText(0).value_or(QStringLiteral("a page failed its check"));
        }
        DatabasePageCheck::Control control;
        const std::shared_ptr<StoreOpening> opening = m_options.opening;
        if (opening) {
            control.isCancelled = [opening] { return opening->isCancelled(); };
            control.progress = [opening](uint32_t checked, uint32_t total) {
                opening->reportProgress({StoreOpening::Step::checking, double(checked) / double(std::max(1u, total))});
            };
        }
        const std::optional<DatabasePageCheck::Failure> failure =
            DatabasePageCheck(m_layout.databasePath, key).run(control);
        if (!failure)
            qCInfo(AppLogger::storage(), "Every page of the local history passed its check (%.1f s)",
                   timer.elapsed() / 1000.0);
        return failure ? std::optional<QString>(failure->description) : std::nullopt;
    } catch (const SQLiteError& error) {
        if (error.storeFailureCause() == StoreFailureCause::damaged || (error.resultCode() & 0xff) == SQLITE_NOTADB)
            return error.message();
        throw;
    }
}

void SQLiteFrameStore::bringLayoutUpToDate() {
    StoreMigrationControl control;
    if (const std::shared_ptr<StoreOpening> opening = m_options.opening) {
        control.isCancelled = [opening] { return opening->isCancelled(); };
        control.progress = [opening](std::optional<double> fraction) {
            opening->reportProgress({StoreOpening::Step::updating, fraction});
        };
        // Long statements of the migration are interrupted as well, not only its row loops.
        m_database->setInterruption([opening] { return opening->isCancelled(); });
    }
    try {
        migrateStoreSchema(*m_database, control);
    } catch (...) {
        m_database->setInterruption({});
        throw;
    }
    m_database->setInterruption({});
}

void SQLiteFrameStore::startBackgroundCheck(const QByteArray& key) {
    const uint32_t pages = DatabasePageCheck::pageCount(QFileInfo(m_layout.databasePath).size());
    if (pages == 0)
        return;
    if (!DatabasePageCheck::knowsLayoutOf(*m_database)) {
        qCWarning(AppLogger::storage(), "The history database has an unexpected cipher layout; its pages are not "
                                        "checked in the background");
        return;
    }
    // The pages there now: those written later are new and were checked as they were made.
    m_backgroundCheck = std::make_unique<BackgroundPageCheck>(
        m_layout.databasePath, key, pages, [this](const DatabasePageCheck::Failure& failure) {
            m_queue.async([this, failure] { confirmLateDamage(failure.page, failure.description); });
        });
}

void SQLiteFrameStore::confirmLateDamage(uint32_t page, const QString& failure) {
    // On the store's worker no write can be half done: a page that still fails is damaged.
    if (m_isShutDown || damageDescription() || !m_backgroundCheck || !m_backgroundCheck->stillFails(page))
        return;
    const QString description = StoreDamageError(StoreDamageError::Kind::databaseDamaged, failure).description();
    setDamage(description);
    qCCritical(AppLogger::storage(), "The local history database is damaged; nothing more is written into it: %s",
               qPrintable(failure));
    if (m_options.opening)
        m_options.opening->reportDamage(description);
}

void SQLiteFrameStore::setDamage(const QString& description) {
    std::lock_guard lock(m_damageMutex);
    m_damage = description;
}

std::optional<QString> SQLiteFrameStore::damageDescription() const {
    std::lock_guard lock(m_damageMutex);
    return m_damage;
}

bool SQLiteFrameStore::isCheckingInBackground() {
    return m_queue.sync([this] { return m_backgroundCheck && !m_backgroundCheck->hasEnded(); });
}

void SQLiteFrameStore::writeMarkerIfNeeded() {
    const QString path = m_layout.rootPath + QStringLiteral("/.storage-format");
    QFile marker(path);
    if (marker.open(QIODevice::ReadOnly) && marker.readAll() == kStorageFormat.toUtf8())
        return;
    marker.close();
    PrivateFiles::writeFileAtomically(path, kStorageFormat.toUtf8());
}

void SQLiteFrameStore::refuseWritesWhenDamaged() const {
    if (damageDescription())
        throw StoreDamageError(StoreDamageError::Kind::writesRefused);
}

void SQLiteFrameStore::moveRootAside(SetAsideHistory::Reason reason, const char* why) {
    const SetAsideHistory setAside = SetAsideHistories(m_layout.rootPath).moveAside(reason);
    qCCritical(AppLogger::storage(), "Moved the previous local history aside because %s: %s", why,
               qPrintable(setAside.path));
    std::lock_guard lock(m_openingNewsMutex);
    m_setAsideAtOpening = setAside;
}

std::optional<SetAsideHistory> SQLiteFrameStore::takeHistorySetAsideAtOpening() {
    std::lock_guard lock(m_openingNewsMutex);
    return std::exchange(m_setAsideAtOpening, std::nullopt);
}

bool SQLiteFrameStore::takeDeletionFinishedAtOpening() {
    std::lock_guard lock(m_openingNewsMutex);
    return std::exchange(m_deletionFinishedAtOpening, false);
}

int64_t SQLiteFrameStore::removeSetAsideHistories(Date cutoff) {
    return m_queue.sync([&] {
        const int64_t removed = SetAsideHistories(m_layout.rootPath).removeSetAsideBefore(cutoff);
        if (removed > 0)
            qCInfo(AppLogger::storage(), "Removed %lld set-aside histories older than the retention period",
                   qlonglong(removed));
        return removed;
    });
}

void SQLiteFrameStore::makeFolders() {
    for (const QString& folder :
         {m_layout.rootPath, m_layout.thumbnailsPath, m_layout.segmentsPath, m_layout.encodingPath})
        PrivateFiles::makeFolder(folder);
}

void SQLiteFrameStore::openDatabase(const QByteArray& key) {
    m_database = std::make_unique<SQLiteDatabase>(m_layout.databasePath, key);
}

void SQLiteFrameStore::makeParts() {
    VideoSegments::Options segmentOptions{m_options.ffmpegPath, m_options.encodingTimeLimit};
    m_segments = std::make_unique<VideoSegments>(
        *m_database, m_layout, std::move(segmentOptions),
        [this]() -> const EncryptionKeyRecord& { return requireSealingKey(); },
        VideoSegments::Workers{m_queue, m_encoder});
    m_retention = std::make_unique<StoreRetention>(*m_database, m_layout, *m_segments, m_options.beforeGivingSpaceBack);
    m_audioChunks = std::make_unique<AudioChunkRows>(*m_database);
    m_frames = std::make_unique<FrameRows>(*m_database);
}

bool SQLiteFrameStore::takeHolderLock() {
    m_holderLock = std::make_unique<FileLock>(m_layout.rootPath + QStringLiteral("/.open-lock"));
    return m_holderLock->tryLock() != FileLock::Outcome::heldElsewhere;
}

void SQLiteFrameStore::sweepLeftovers() {
    const StoreSweep::Result swept =
        StoreSweep(*m_database, m_layout.rootPath, m_layout.thumbnailsPath, m_layout.segmentsPath).run();
    if (swept.total() > 0)
        qCWarning(AppLogger::storage(),
                  "Removed %d files that interrupted writes left behind (%d temporary, %d thumbnails, %d segments)",
                  swept.total(), swept.temporaryFiles, swept.thumbnails, swept.segments);
}

const EncryptionKeyRecord& SQLiteFrameStore::requireSealingKey() {
    if (!m_sealingKey) {
        loadSealingKey();
        holdKeys();
    }
    return *m_sealingKey;
}

void SQLiteFrameStore::loadSealingKey() {
    EncryptionKeyRecord loaded = m_keyStore->loadOrCreateSealingKey();
    m_sealingKeyBytes = std::make_unique<LockedKeyBytes>(loaded.key);
    LockedKeyBytes::wipeIfSoleHolder(loaded.key);
    m_sealingKey = EncryptionKeyRecord{loaded.id, m_sealingKeyBytes->view()};
}

void SQLiteFrameStore::holdKeys() {
    // Only the process that holds the store writes into it, so its keys are certainly the ones the
    // files open with; a deletion of all data gives the history new keys and hands them over itself.
    if (m_holdsStore && m_databaseKey && m_clearing == Clearing::none)
        m_heldKeyItems.hold(m_databaseKey->view(), m_sealingKey);
}

void SQLiteFrameStore::shutdown() {
    m_closing = true;
    m_queue.sync([this] { shutdownOnQueue(); });
}

void SQLiteFrameStore::shutdownOnQueue() {
    if (m_isShutDown)
        return;
    m_isShutDown = true;
    m_backgroundCheck.reset();
    m_segments->handOff();
    m_segments->finishPending();
    const bool damaged = damageDescription().has_value();
    bool folded = false;
    try {
        // A damaged database is not written into, not even by a checkpoint.
        if (!damaged) {
            m_database->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            folded = true;
        }
    } catch (const SQLiteError&) {
        // The log is folded in at the next opening instead.
    }
    m_database->close();
    // As late as the keys are held: an item removed while the program quits is still written back.
    m_keyringWaitAtShutdown = m_heldKeyItems.lookLastAndRelease().count();
    // Nothing seals or opens a file any more: the keys' bytes are overwritten now, not whenever
    // the store object goes.
    m_sealingKey.reset();
    m_sealingKeyBytes.reset();
    m_databaseKey.reset();
    // A note of the file in place is no use while an empty database in memory stands in for it.
    if (!folded || !m_holdsStore || m_fileInPlaceRemoved)
        return;
    try {
        StoreCloseRecord(m_layout.rootPath, m_layout.databasePath).write();
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(),
                  "Could not note the clean close of the local history (%s); the next start "
                  "checks it before recording",
                  qPrintable(describeError(error)));
    }
}

// ---------------------------------------------------------------------------------------------
// Loading recent history

QList<MemoryFrame> SQLiteFrameStore::recentFrames(int64_t limit) {
    return m_queue.sync([&] {
        return m_frames->recent(limit, damageDescription() ? FrameRows::UnreadablePage::endsTheRows
                                                           : FrameRows::UnreadablePage::fails);
    });
}

QList<MemoryFrame> SQLiteFrameStore::framesWithIDs(const QList<QUuid>& ids) {
    return m_queue.sync([&] { return m_frames->withIDs(ids); });
}

std::optional<QByteArray> SQLiteFrameStore::thumbnailJPEG(const QUuid& frameID) {
    return m_queue.sync([&]() -> std::optional<QByteArray> {
        const EncryptionKeyRecord key = requireSealingKey();
        // A thumbnail that is missing, damaged or sealed for another frame leaves the frame
        // without a picture; its pixel size still says how large it was.
        const QString file = m_layout.thumbnailPath(StoreEncoding::uuidText(frameID));
        if (!QFileInfo::exists(file))
            return std::nullopt;
        try {
            return AEAD::readSealedFile(file, key.key, AEAD::thumbnailAssociatedData(frameID));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Frame persistence, thumbnails and video segments

MemoryFrame SQLiteFrameStore::persistFrame(const MemoryFrame& frame) {
    return m_queue.sync([&] {
        MemoryFrame stored = persistFrameOnQueue(frame);
        keepHeldKeysWhenDue();
        return stored;
    });
}

void SQLiteFrameStore::keepHeldKeysWhenDue() {
    // After the write, on the looks' own worker: the recording does not wait for the keyring.
    m_heldKeyItems.lookWhenDue();
}

MemoryFrame SQLiteFrameStore::persistFrameOnQueue(const MemoryFrame& frame) {
    prepareWrite();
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

    const QString thumbnailFile = m_layout.thumbnailPath(idText);
    const bool replacesThumbnail = QFileInfo::exists(thumbnailFile);
    AEAD::writeSealedFile(thumbnail, thumbnailFile, key.key, AEAD::thumbnailAssociatedData(frame.id));
    // Without its row the new thumbnail is nobody's: it goes with the failed transaction, and so
    // does the frame's picture in the open segment, which no row would point to.
    const auto undoFiles = [&](const VideoSegments::FrameReference& reference) {
        if (!replacesThumbnail)
            QFile::remove(thumbnailFile);
        m_segments->takeBack(reference);
    };
    VideoSegments::FrameReference reference;
    try {
        reference = m_segments->append(videoFrame);
    } catch (...) {
        undoFiles({-1, -1});
        throw;
    }
    try {
        if (m_options.beforeFrameTransaction)
            m_options.beforeFrameTransaction();
        m_frames->insert(frame, reference);
    } catch (...) {
        undoFiles(reference);
        throw;
    }
    m_layout.restrictDatabaseFilesAfterCommit();
    m_segments->handOffWhenFull();

    MemoryFrame stored = frame;
    stored.image = QImage();
    stored.thumbnailJPEG = thumbnail;
    return stored;
}

bool SQLiteFrameStore::setFrameBrowserURL(const QUuid& frameID, const QString& url) {
    return m_queue.sync([&] {
        prepareWrite();
        return m_frames->setBrowserURL(frameID, url);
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
    // The full-text engine reads a query only up to a NUL character, so one inside the quotes would
    // leave the phrase open; no indexed text holds one.
    const QString trimmed = QString(query).remove(QChar(0)).trimmed();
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
    return m_queue.sync([&] { return m_audioChunks->search(terms, limit); });
}

// ---------------------------------------------------------------------------------------------
// Delegated to the store's parts

QList<PersistedAudioChunk> SQLiteFrameStore::recentAudioChunks(int64_t limit) {
    return m_queue.sync([&] { return m_audioChunks->recent(limit); });
}

void SQLiteFrameStore::persistAudioChunk(const PersistedAudioChunk& chunk) {
    m_queue.sync([&] {
        prepareWrite();
        m_audioChunks->persist(chunk);
        keepHeldKeysWhenDue();
    });
}

// Retention gives way to a deletion of all data that the user confirmed: it would only delete
// part of what goes anyway, and a long pass would hold the deletion up.

int64_t SQLiteFrameStore::markFramesDeleted(Date cutoff) {
    return m_queue.sync([&]() -> int64_t {
        if (isDeletingAllData())
            return 0;
        prepareWrite();
        return m_retention->markFramesDeleted(cutoff);
    });
}

int64_t SQLiteFrameStore::markFramesDeletedInBatch(Date cutoff, int64_t limit) {
    return m_queue.sync([&]() -> int64_t {
        if (isDeletingAllData())
            return 0;
        prepareWrite();
        return m_retention->markFramesDeleted(cutoff, limit);
    });
}

int64_t SQLiteFrameStore::deleteAudioChunksInBatch(Date cutoff, int64_t limit) {
    return m_queue.sync([&]() -> int64_t {
        if (isDeletingAllData())
            return 0;
        prepareWrite();
        return m_retention->deleteAudioChunks(cutoff, limit);
    });
}

int64_t SQLiteFrameStore::purgeDeletedFrames() {
    return m_queue.sync([this]() -> int64_t {
        if (isDeletingAllData())
            return 0;
        prepareWrite();
        return m_retention->purgeBatch();
    });
}

int64_t SQLiteFrameStore::deleteAudioChunks(Date cutoff) {
    return m_queue.sync([&]() -> int64_t {
        if (isDeletingAllData())
            return 0;
        prepareWrite();
        return m_retention->deleteAudioChunks(cutoff);
    });
}

// ---------------------------------------------------------------------------------------------
// Deleting all data
//
// From the user's confirmation on, a marker file beside the history says that everything goes: an
// opening that finds it deletes whatever is left (finishInterruptedClearing). The deletion then
// gives the history new keys, so that no copy of its files made before opens with a key still
// stored, in steps that keep a key for the file in place in the keyring at every moment: the
// database key to come is stored beside the database key; an empty database is made under it
// beside the file in place; the file in place leaves its log; the new file takes its name; the
// store's connection moves to it; the key to come becomes the database key; the marker goes. A
// step that fails leaves the history (empty) open under the keys it has, the cause is thrown, and
// the next write (or finishDeletingAllData) goes on from that step; nothing is stored meanwhile.
// The deletion itself needs no room: the pictures go first, and rows that a full disk has no room
// to delete go with their file, an empty database in memory standing in for it until the new one.

void SQLiteFrameStore::confirmDeleteAllData() {
    // On the calling thread: whatever the store's worker is doing (a retention pass, a frame being
    // written) must not hold the note back.
    refuseWritesWhenDamaged();
    std::lock_guard lock(m_confirmationMutex);
    PrivateFiles::writeFileAtomically(m_layout.clearingMarkerPath, QByteArray());
    ++m_confirmedDeletions;
}

void SQLiteFrameStore::deleteAllData() {
    m_queue.sync([this] {
        refuseWritesWhenDamaged();
        beginClearing();
        if (m_clearing == Clearing::dataLeft)
            deleteEverything();
        // The history is gone; a keyring or a disk that cannot be used now only holds up what is
        // stored next.
        try {
            replaceKeys();
        } catch (const std::exception& error) {
            noteClearingUnfinished(error);
        }
    });
}

void SQLiteFrameStore::finishDeletingAllData() {
    m_queue.sync([this] {
        // A deletion confirmed and not yet run is deleteAllData's, which waits for the writes of
        // the history it deletes.
        if (m_clearing == Clearing::none)
            return;
        refuseWritesWhenDamaged();
        finishClearing();
    });
}

void SQLiteFrameStore::beginClearing() {
    noteClearing();
    // New keys under way already have an empty file in place that nothing was written into
    // since: the deletion goes on with them.
    if (m_clearing != Clearing::connectionLeft && m_clearing != Clearing::promotionLeft)
        m_clearing = Clearing::dataLeft;
}

void SQLiteFrameStore::noteClearing() {
    std::lock_guard lock(m_confirmationMutex);
    // Noted first, unless the user's confirmation did it: a deletion that a crash interrupts is
    // finished at the next opening, keys and all, before anything new is stored.
    if (m_confirmedDeletions == m_coveredDeletions && m_clearing == Clearing::none)
        PrivateFiles::writeFileAtomically(m_layout.clearingMarkerPath, QByteArray());
    m_coveredDeletions = m_confirmedDeletions;
}

bool SQLiteFrameStore::isDeletingAllData() {
    std::lock_guard lock(m_confirmationMutex);
    return m_confirmedDeletions != m_coveredDeletions || m_clearing != Clearing::none;
}

void SQLiteFrameStore::prepareWrite() {
    refuseWritesWhenDamaged();
    // What is written before the deletion has ended would go with it when it is finished later.
    finishClearing();
}

void SQLiteFrameStore::finishClearing() {
    if (m_clearing == Clearing::dataLeft)
        deleteEverything();
    if (m_clearing != Clearing::none)
        replaceKeys();
}

void SQLiteFrameStore::noteClearingUnfinished(const std::exception& error) {
    qCWarning(AppLogger::storage(), "Deleting all data could not be finished yet (%s); nothing is stored until it is",
              qPrintable(describeError(error)));
}

void SQLiteFrameStore::deleteEverything() {
    // The user asked for all of it: histories set aside earlier are theirs too. Removing them, as
    // the pictures, needs no room and gives some.
    SetAsideHistories(m_layout.rootPath).removeAll();
    try {
        // Pages that held the rows and were not given back would keep the history readable with
        // the database key until the new keys come, which may be long on a full disk.
        if (!m_retention->deleteAll() && !m_fileInPlaceRemoved) {
            qCWarning(AppLogger::storage(), "The pages of the deleted history are still in its database file; "
                                            "the file is removed");
            standInForFileInPlace();
        }
    } catch (const SQLiteError& error) {
        // The rows cannot be deleted in place: a full disk has no room for the deletion's log. The
        // file goes instead, with everything in it.
        if (m_fileInPlaceRemoved)
            throw;
        qCWarning(AppLogger::storage(), "Could not delete the rows of the history (%s); its database file is removed",
                  qPrintable(describeError(error)));
        standInForFileInPlace();
        m_retention->makeFolders();
    }
    if (m_fileInPlaceRemoved)
        removeDatabaseFiles();
    m_clearing = Clearing::keysLeft;
}

void SQLiteFrameStore::standInForFileInPlace() {
    // The check reads the file about to go.
    m_backgroundCheck.reset();
    // Holds nothing but empty tables, and only in memory: its key protects nothing.
    SQLiteDatabase standIn(QStringLiteral(":memory:"), QByteArray(SQLiteDatabase::kKeyLength, '\0'));
    migrateStoreSchema(standIn);
    m_database->takeConnectionOf(standIn);
    m_fileInPlaceRemoved = true;
}

void SQLiteFrameStore::beginKeyReplacementStep(KeyReplacementStep step) const {
    if (m_options.beforeKeyReplacementStep)
        m_options.beforeKeyReplacementStep(step);
}

void SQLiteFrameStore::replaceKeys() {
    // The check running in the background reads the pages with the key they had.
    m_backgroundCheck.reset();
    // The history is deleted: its keys are no longer kept, and no look may write them back while
    // the steps below change the keyring's items.
    m_heldKeyItems.releaseForDeletion();
    if (m_clearing == Clearing::keysLeft)
        swapInNewFile();
    if (m_clearing == Clearing::connectionLeft)
        openNewFile();
    if (m_clearing == Clearing::promotionLeft) {
        beginKeyReplacementStep(KeyReplacementStep::promoteKeyToCome);
        m_keyStore->promotePendingDatabaseKey();
        endClearing();
    }
}

void SQLiteFrameStore::swapInNewFile() {
    // Nothing is sealed with the sealing key any more; the end of the deletion makes a new one.
    m_sealingKey.reset();
    m_sealingKeyBytes.reset();
    beginKeyReplacementStep(KeyReplacementStep::discardSealingKey);
    m_keyStore->discardSealingKey();
    QByteArray made = m_keyStore->makeDatabaseKey();
    auto key = std::make_unique<LockedKeyBytes>(made);
    LockedKeyBytes::wipeIfSoleHolder(made);
    beginKeyReplacementStep(KeyReplacementStep::keepKeyToCome);
    m_keyStore->storePendingDatabaseKey(key->view());
    const DatabaseReplacement replacement(m_layout);
    beginKeyReplacementStep(KeyReplacementStep::makeNewFile);
    replacement.make(key->view());
    try {
        // A file removed with the history left no log behind.
        if (!m_fileInPlaceRemoved) {
            beginKeyReplacementStep(KeyReplacementStep::leaveOldLog);
            replacement.leaveLog(*m_database);
        }
        beginKeyReplacementStep(KeyReplacementStep::swapFiles);
        replacement.swapIn();
    } catch (...) {
        replacement.removeLeftovers();
        throw;
    }
    // The old file, now nameless, goes with the connection that still reads it: a write through it
    // would put a journal of the old file beside the new one.
    m_database->close();
    m_replacementKey = std::move(key);
    m_clearing = Clearing::connectionLeft;
}

void SQLiteFrameStore::openNewFile() {
    beginKeyReplacementStep(KeyReplacementStep::openNewFile);
    SQLiteDatabase opened(m_layout.databasePath, m_replacementKey->view());
    m_database->takeConnectionOf(opened);
    m_fileInPlaceRemoved = false;
    m_layout.restrictDatabaseFiles();
    DatabaseKeyCheck(m_layout.rootPath).writeIfNeeded(m_replacementKey->view());
    m_databaseKey = std::move(m_replacementKey);
    m_clearing = Clearing::promotionLeft;
}

void SQLiteFrameStore::endClearing() {
    beginKeyReplacementStep(KeyReplacementStep::removeMarker);
    {
        std::lock_guard lock(m_confirmationMutex);
        // A deletion the user confirmed since this one began has yet to run: its marker stays.
        if (m_confirmedDeletions == m_coveredDeletions)
            PrivateFiles::removeFileDurably(m_layout.clearingMarkerPath);
    }
    m_clearing = Clearing::none;
    qCInfo(AppLogger::storage(), "The local history has new keys");
    if (!m_holdsStore)
        return;
    // Made with the deletion's other key, not by the first picture stored after it, so that the
    // recording waits for no keyring; one the keyring cannot give now is asked for by that picture.
    try {
        loadSealingKey();
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(), "Could not make the new history's sealing key yet: %s",
                  qPrintable(describeError(error)));
    }
    m_heldKeyItems.holdReplacement(m_databaseKey->view(), m_sealingKey);
}

StorageUsage SQLiteFrameStore::storageUsage() {
    return m_queue.sync([this] {
        StorageUsage usage = StorageUsageMeter(*m_database, m_layout).measure();
        for (const SetAsideHistory& history : SetAsideHistories(m_layout.rootPath).list()) {
            usage.setAsideBytes += history.bytes;
            ++usage.setAsideCount;
        }
        return usage;
    });
}

QStringList SQLiteFrameStore::takeRecordingLosses() {
    return m_queue.sync([this] { return m_segments->takeRecordingLosses(); });
}

void SQLiteFrameStore::finishPendingEncodings() {
    m_queue.sync([this] { m_segments->finishPending(); });
}

std::optional<QUuid> SQLiteFrameStore::nearestFrameID(Date date, double withinSeconds) {
    return m_queue.sync([&]() -> std::optional<QUuid> {
        const double moment = storedDate(date);
        SQLiteStatement select = m_database->prepare(QStringLiteral(
            "SELECT id, captured_at FROM frames\nWHERE +deleted_at IS NULL\n  AND captured_at BETWEEN ? AND ?\n"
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
