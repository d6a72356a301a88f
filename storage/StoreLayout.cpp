#include "storage/StoreLayout.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "storage/FileSystemError.h"
#include "storage/PrivateFiles.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace pastframe {

StoreLayout::StoreLayout(const QString& root)
    : rootPath(root), thumbnailsPath(root + QStringLiteral("/Thumbnails")),
      segmentsPath(root + QStringLiteral("/Segments")), encodingPath(segmentsPath + QStringLiteral("/.encoding")),
      databasePath(root + QStringLiteral("/index.db")),
      clearingMarkerPath(root + QStringLiteral("/.deleting-all-data")),
      keyInNoKeyringNotePath(root + QStringLiteral("/.key-in-no-keyring")),
      replacementDatabasePath(root + QStringLiteral("/index.db.new")) {}

QString StoreLayout::thumbnailPath(const QString& idText) const {
    return thumbnailsPath + QLatin1Char('/') + idText + QStringLiteral(".enc");
}

QString StoreLayout::segmentPath(const QString& filename) const {
    return segmentsPath + QLatin1Char('/') + filename + QStringLiteral(".enc");
}

void StoreLayout::restrictDatabaseFiles() const {
    for (const char* name : {"/index.db", "/index.db-wal", "/index.db-shm", "/.storage-format"}) {
        const QString path = rootPath + QLatin1String(name);
        if (::chmod(QFile::encodeName(path).constData(), PrivateFiles::kFileMode) != 0 && errno != ENOENT)
            throw FileSystemError(FileSystemError::Kind::permissions, path, errno);
    }
}

void StoreLayout::restrictDatabaseFilesAfterCommit() const {
    try {
        restrictDatabaseFiles();
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(), "Could not make the database files owner-only: %s",
                  qPrintable(describeError(error)));
    }
}

} // namespace pastframe
