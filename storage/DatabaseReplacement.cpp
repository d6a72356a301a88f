#include "storage/DatabaseReplacement.h"

#include "storage/FileSystemError.h"
#include "storage/PrivateFiles.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/StoreLayout.h"
#include "storage/StoreSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <sqlite3.h>

namespace pastframe {

namespace {

const QString kLogSuffixes[] = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

// Switches the connection to a rollback journal, which folds the write-ahead log into the file and
// ends it; SQLite answers with the mode it is in afterwards.
void leaveWriteAheadLog(SQLiteDatabase& database) {
    const QString change = QStringLiteral("PRAGMA journal_mode = DELETE;");
    database.execute(change);
    SQLiteStatement mode = database.prepare(QStringLiteral("PRAGMA journal_mode;"));
    if (!mode.step() || mode.columnText(0).value_or(QString()).compare(QStringLiteral("delete"), Qt::CaseInsensitive))
        throw SQLiteError(SQLiteError::Kind::exec, SQLITE_BUSY,
                          QStringLiteral("another program is reading the local history"), change);
}

} // namespace

DatabaseReplacement::DatabaseReplacement(const StoreLayout& layout) : m_layout(layout) {}

void DatabaseReplacement::make(const QByteArray& key) const {
    removeLeftovers();
    const QStorageInfo disk(m_layout.rootPath);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < kRoomNeeded)
        throw FileSystemError(FileSystemError::Kind::write, m_layout.replacementDatabasePath, ENOSPC);
    try {
        {
            SQLiteDatabase made(m_layout.replacementDatabasePath, key);
            QFile::setPermissions(m_layout.replacementDatabasePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            migrateStoreSchema(made);
            // One file that holds everything, whatever SQLite would do at the close.
            leaveWriteAheadLog(made);
        }
        PrivateFiles::syncFile(m_layout.replacementDatabasePath);
    } catch (...) {
        removeLeftovers();
        throw;
    }
}

void DatabaseReplacement::leaveLog(SQLiteDatabase& inPlace) const {
    leaveWriteAheadLog(inPlace);
    for (const QString& suffix : {kLogSuffixes[0], kLogSuffixes[1]})
        QFile::remove(m_layout.databasePath + suffix);
}

void DatabaseReplacement::swapIn() const {
    PrivateFiles::replaceFileDurably(m_layout.replacementDatabasePath, m_layout.databasePath);
}

void DatabaseReplacement::removeLeftovers() const {
    QFile::remove(m_layout.replacementDatabasePath);
    for (const QString& suffix : kLogSuffixes)
        QFile::remove(m_layout.replacementDatabasePath + suffix);
}

bool DatabaseReplacement::fileInPlaceOpensWith(const QByteArray& key) const {
    // SQLite would make an empty database in a missing or empty file, which any key opens.
    if (QFileInfo(m_layout.databasePath).size() == 0)
        return false;
    try {
        SQLiteDatabase database(m_layout.databasePath, key);
        return true;
    } catch (const SQLiteError&) {
        return false;
    }
}

} // namespace pastframe
