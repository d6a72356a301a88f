#include "storage/PrivateFiles.h"

#include "storage/FileSystemError.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pastframe::PrivateFiles {

namespace {

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        const int value = fd;
        fd = -1;
        return value;
    }
};

long systemWrite(int fd, const char* data, unsigned long size) {
    return ::write(fd, data, size);
}

void syncFolder(const QString& path) {
    FileDescriptor folder(::open(path.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd >= 0)
        ::fsync(folder.fd);
}

} // namespace

void makeFolder(const QString& path) {
    const QString clean = QFileInfo(path).absoluteFilePath();
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QFileInfo::exists(parent))
        makeFolder(parent);
    const QByteArray native = clean.toLocal8Bit();
    if (::mkdir(native.constData(), kFolderMode) != 0 && errno != EEXIST)
        throw FileSystemError(FileSystemError::Kind::folder, clean, errno);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        throw FileSystemError(FileSystemError::Kind::folder, clean, errno);
    if (!S_ISDIR(info.st_mode))
        throw FileSystemError(FileSystemError::Kind::folder, clean, ENOTDIR);
    // A folder made earlier with a looser mask is tightened too.
    if ((info.st_mode & 07777) != kFolderMode && ::chmod(native.constData(), kFolderMode) != 0)
        throw FileSystemError(FileSystemError::Kind::permissions, clean, errno);
}

QByteArray readFile(const QString& path) {
    const QByteArray native = path.toLocal8Bit();
    FileDescriptor file(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        throw FileSystemError(FileSystemError::Kind::read, path, errno);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError(FileSystemError::Kind::read, path, errno);
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

void writeFileAtomically(const QString& path, const QByteArray& bytes, const WriteFunction& write) {
    const WriteFunction& writeBytes = write ? write : WriteFunction(systemWrite);
    const QFileInfo target(path);
    QByteArray temporary =
        (target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX")).toLocal8Bit();
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.fd < 0)
        throw FileSystemError(FileSystemError::Kind::write, path, errno);

    auto fail = [&](FileSystemError::Kind kind, int error) {
        ::unlink(temporary.constData());
        throw FileSystemError(kind, path, error);
    };
    // mkostemp makes the file 0600 already; fchmod makes it so whatever the umask.
    if (::fchmod(file.fd, kFileMode) != 0)
        fail(FileSystemError::Kind::permissions, errno);
    const char* data = bytes.constData();
    unsigned long left = static_cast<unsigned long>(bytes.size());
    while (left > 0) {
        const long n = writeBytes(file.fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(FileSystemError::Kind::write, errno);
        }
        if (n == 0)
            fail(FileSystemError::Kind::write, EIO);
        data += n;
        left -= static_cast<unsigned long>(n);
    }
    if (::fsync(file.fd) != 0)
        fail(FileSystemError::Kind::write, errno);
    if (::close(file.release()) != 0)
        fail(FileSystemError::Kind::write, errno);
    const QByteArray native = path.toLocal8Bit();
    if (::rename(temporary.constData(), native.constData()) != 0)
        fail(FileSystemError::Kind::write, errno);
    // The rename itself is durable only once the folder is flushed.
    syncFolder(target.path());
}

void syncFile(const QString& path) {
    FileDescriptor file(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        throw FileSystemError(FileSystemError::Kind::read, path, errno);
    if (::fsync(file.fd) != 0)
        throw FileSystemError(FileSystemError::Kind::write, path, errno);
}

void replaceFileDurably(const QString& from, const QString& to) {
    if (::rename(from.toLocal8Bit().constData(), to.toLocal8Bit().constData()) != 0)
        throw FileSystemError(FileSystemError::Kind::write, to, errno);
    syncFolder(QFileInfo(to).path());
}

void removeFileDurably(const QString& path) {
    if (::unlink(path.toLocal8Bit().constData()) != 0) {
        if (errno == ENOENT)
            return;
        throw FileSystemError(FileSystemError::Kind::remove, path, errno);
    }
    syncFolder(QFileInfo(path).path());
}

} // namespace pastframe::PrivateFiles
