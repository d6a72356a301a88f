#include "storage/SetAsideHistories.h"

#include "storage/FileSystemError.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace pastframe {

namespace {

const QString kMarker = QStringLiteral(".discarded-");
const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmss");

int64_t allocatedBytes(const QString& folder) {
    int64_t bytes = 0;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        struct stat info {};
        if (::lstat(QFile::encodeName(walk.next()).constData(), &info) == 0 && S_ISREG(info.st_mode))
            bytes += int64_t(info.st_blocks) * 512;
    }
    return bytes;
}

Date toDate(const QDateTime& time) {
    return Date(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

} // namespace

SetAsideHistories::SetAsideHistories(QString rootPath) : m_rootPath(std::move(rootPath)) {}

SetAsideHistory SetAsideHistories::moveAside(SetAsideHistory::Reason reason) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString stamp = now.toString(kStampFormat);
    QString target = m_rootPath + kMarker + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_rootPath + kMarker + stamp + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(m_rootPath).constData(), QFile::encodeName(target).constData()) != 0)
        throw FileSystemError(FileSystemError::Kind::folder, m_rootPath, errno);
    return {target, toDate(now), allocatedBytes(target), reason};
}

QList<SetAsideHistory> SetAsideHistories::list() const {
    const QFileInfo root(m_rootPath);
    QList<SetAsideHistory> found;
    const QFileInfoList folders = QDir(root.absolutePath())
                                      .entryInfoList({root.fileName() + kMarker + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        const QString stamp = folder.fileName().mid(root.fileName().size() + kMarker.size(), kStampFormat.size());
        QDateTime setAsideAt = QDateTime::fromString(stamp, kStampFormat);
        setAsideAt.setTimeZone(QTimeZone::utc());
        // A name not of this program's making: its last change is the best guess of its age.
        if (!setAsideAt.isValid())
            setAsideAt = folder.lastModified();
        found.append({folder.absoluteFilePath(), toDate(setAsideAt), allocatedBytes(folder.absoluteFilePath()),
                      SetAsideHistory::Reason::unknown});
    }
    std::sort(found.begin(), found.end(),
              [](const SetAsideHistory& a, const SetAsideHistory& b) { return a.setAsideAt < b.setAsideAt; });
    return found;
}

bool SetAsideHistories::any() const {
    const QFileInfo root(m_rootPath);
    return !QDir(root.absolutePath())
                .entryList({root.fileName() + kMarker + QLatin1Char('*')},
                           QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty();
}

int64_t SetAsideHistories::removeSetAsideBefore(Date cutoff) {
    int64_t removed = 0;
    for (const SetAsideHistory& history : list()) {
        if (history.setAsideAt >= cutoff)
            continue;
        remove(history.path);
        ++removed;
    }
    return removed;
}

void SetAsideHistories::removeAll() {
    for (const SetAsideHistory& history : list())
        remove(history.path);
}

void SetAsideHistories::remove(const QString& path) {
    if (!QDir(path).removeRecursively())
        throw FileSystemError(FileSystemError::Kind::folder, path, EIO);
}

} // namespace pastframe
