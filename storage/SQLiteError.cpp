#include "storage/SQLiteError.h"

#include <cerrno>
#include <sqlite3.h>
#include <sys/statvfs.h>

namespace pastframe {

namespace {

bool isOnReadOnlyFileSystem(sqlite3* handle) {
    const char* file = sqlite3_db_filename(handle, "main");
    struct statvfs fileSystem {};
    return file && *file && ::statvfs(file, &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY);
}

} // namespace

int SQLiteError::systemErrorOf(sqlite3* handle, int resultCode) {
    if (!handle)
        return 0;
    switch (resultCode & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM:
        // A file SQLite may not write is opened read-only without a word, and what fails later
        // leaves the error of its last try (a missing -shm file), or none: the file system says
        // whether it is mounted read-only.
        if (isOnReadOnlyFileSystem(handle))
            return EROFS;
        return (resultCode & 0xff) == SQLITE_IOERR || (resultCode & 0xff) == SQLITE_CANTOPEN
                   ? sqlite3_system_errno(handle)
                   : 0;
    default:
        return 0;
    }
}

QString SQLiteError::description() const {
    switch (m_kind) {
    case Kind::open:
        return QStringLiteral("Could not open the local history database: ") + m_message;
    case Kind::prepare:
        return QStringLiteral("Could not prepare a database statement: ") + m_message;
    case Kind::step:
        return QStringLiteral("A database query failed: ") + m_message;
    case Kind::bind:
        return QStringLiteral("A database value could not be bound: ") + m_message;
    case Kind::exec:
        return QStringLiteral("A database statement failed: ") + m_message;
    case Kind::keyRejected:
        return QStringLiteral("The local history database key was rejected: ") + m_message;
    }
    return m_message;
}

StoreFailureCause SQLiteError::storeFailureCause() const {
    if (m_systemError == EROFS)
        return StoreFailureCause::readOnlyFileSystem;
    switch (m_resultCode & 0xff) {
    case SQLITE_FULL:
        return StoreFailureCause::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return StoreFailureCause::folderNotWritable;
    case SQLITE_IOERR:
        return StoreFailureCause::storageIO;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreFailureCause::storeBusy;
    case SQLITE_CORRUPT:
        return StoreFailureCause::damaged;
    default:
        // A rejected key (SQLITE_NOTADB) is the store's to judge: wrong key or damage.
        return StoreFailureCause::other;
    }
}

} // namespace pastframe
