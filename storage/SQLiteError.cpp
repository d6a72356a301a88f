#include "storage/SQLiteError.h"

#include <sqlite3.h>

namespace pastframe {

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
