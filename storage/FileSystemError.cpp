#include "storage/FileSystemError.h"

#include <cerrno>
#include <cstring>

namespace pastframe {

QString FileSystemError::description() const {
    const QString reason = QString::fromLocal8Bit(std::strerror(m_systemError));
    switch (m_kind) {
    case Kind::read:
        return QStringLiteral("A stored file could not be read: ") + reason;
    case Kind::write:
        return QStringLiteral("A file could not be written: ") + reason;
    case Kind::permissions:
        return QStringLiteral("A file's permissions could not be set: ") + reason;
    case Kind::folder:
        return QStringLiteral("A storage folder could not be created: ") + reason;
    case Kind::remove:
        return QStringLiteral("A file could not be removed: ") + reason;
    }
    return reason;
}

StoreFailureCause FileSystemError::storeFailureCause() const {
    switch (m_systemError) {
    case ENOSPC:
    case EDQUOT:
        return StoreFailureCause::diskFull;
    case EACCES:
    case EPERM:
        return StoreFailureCause::folderNotWritable;
    case EROFS:
        return StoreFailureCause::readOnlyFileSystem;
    case EIO:
        return StoreFailureCause::storageIO;
    default:
        return StoreFailureCause::other;
    }
}

} // namespace pastframe
