#include "storage/StorageUsageMeter.h"

#include "storage/FileSystemError.h"
#include "storage/SQLiteDatabase.h"
#include "storage/StoreLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace pastframe {
namespace {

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

} // namespace

StorageUsageMeter::StorageUsageMeter(SQLiteDatabase& database, const StoreLayout& layout)
    : m_database(database), m_layout(layout) {}

StorageUsage StorageUsageMeter::measure() {
    StorageUsage usage;
    const QString& database = m_layout.databasePath;
    usage.metadataBytes = allocatedSize(database) + allocatedSize(database + QStringLiteral("-wal")) +
                          allocatedSize(database + QStringLiteral("-shm"));
    usage.videoBytes = folderSize(m_layout.segmentsPath).bytes;
    const FolderSize thumbnails = folderSize(m_layout.thumbnailsPath);
    usage.thumbnailBytes = thumbnails.bytes;
    usage.thumbnailCount = thumbnails.files;
    const int64_t rootBytes = folderSize(m_layout.rootPath).bytes;
    usage.otherBytes = std::max<int64_t>(0, rootBytes - usage.metadataBytes - usage.videoBytes - usage.thumbnailBytes);
    // The program's own size: on Linux the executable stands in for the application bundle.
    if (QCoreApplication::instance())
        usage.appBundleBytes = allocatedSize(QCoreApplication::applicationFilePath());
    usage.frameCount = count("SELECT COUNT(*) FROM frames WHERE deleted_at IS NULL;");
    usage.videoSegmentCount = count("SELECT COUNT(*) FROM segments;");
    usage.pendingPurgeCount = count("SELECT COUNT(*) FROM purge_queue;");
    return usage;
}

int64_t StorageUsageMeter::count(const char* sql) {
    SQLiteStatement statement = m_database.prepare(QString::fromLatin1(sql));
    return statement.step() ? statement.columnInt64(0) : int64_t(0);
}

} // namespace pastframe
