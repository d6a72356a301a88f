#pragma once

#include "speech/SpeechModelStorage.h"
#include "tests/support/TemporaryFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pastframe::testing {

// Bytes that pass for a ggml model file: the magic, then filler.
inline QByteArray ggmlBytes(int size, quint32 seed = 7) {
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    bytes.replace(0, 4, QByteArray(SpeechModelStorage::kModelMagic, 4));
    return bytes;
}

inline QString sha1Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file its folder cannot lose while this lives: the folder is made read-only, or, for root, whom
// permissions do not stop, the file is marked immutable. holds() is false where neither works.
class UndeletableFile {
public:
    explicit UndeletableFile(const QString& path)
        : m_file(QFile::encodeName(path)), m_folder(QFile::encodeName(QFileInfo(path).absolutePath())) {
        writeFile(path, "model");
        if (::geteuid() != 0) {
            m_held = ::chmod(m_folder.constData(), 0500) == 0;
            return;
        }
        m_held = setImmutable(true);
    }
    ~UndeletableFile() {
        if (!m_held)
            return;
        if (::geteuid() != 0)
            ::chmod(m_folder.constData(), 0700);
        else
            setImmutable(false);
    }
    UndeletableFile(const UndeletableFile&) = delete;
    UndeletableFile& operator=(const UndeletableFile&) = delete;
    bool holds() const { return m_held; }

private:
    bool setImmutable(bool on) const {
        const int fd = ::open(m_file.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QByteArray m_file;
    QByteArray m_folder;
    bool m_held = false;
};

// A data folder, a settings file and the storage over them.
struct StorageFixture {
    TemporaryFolder folder;
    std::unique_ptr<QSettings> settings =
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat);
    SpeechModelStorage storage{*settings, folder.filePath(QStringLiteral("data"))};

    QString base() const { return *storage.modelsBaseFolder(); }
    QString expectedFolder(const QString& variant) const {
        return SpeechModelStorage::expectedModelFolder(base(), variant);
    }
    // Puts a model file where a download would and registers it; returns the file's path.
    QString install(const QString& variant, const QString& fileName, const QByteArray& bytes) {
        const QString folder = expectedFolder(variant);
        const QString path = folder + QLatin1Char('/') + fileName;
        writeFile(path, bytes);
        storage.markModelDownloaded(variant, folder);
        return path;
    }
    // Hidden entries (staging files) left in a folder.
    QStringList hiddenEntries(const QString& folder) const {
        const QStringList all = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QStringList hidden;
        for (const QString& name : all)
            if (name.startsWith(QLatin1Char('.')))
                hidden << name;
        return hidden;
    }
};

} // namespace pastframe::testing
