#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace pastframe::testing {

// A tmpfs of a few megabytes (4 unless told) that the test can fill; unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const QString& path, int megabytes = 4) : m_path(path) {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(megabytes) + "m,mode=0700";
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const QString& reason() const { return m_reason; }
    // Writes until the disk is full, then gives `leftFree` bytes back.
    void fill(qint64 leftFree = 0) {
        const QString path = m_path + QStringLiteral("/filler");
        {
            QFile filler(path);
            filler.open(QIODevice::WriteOnly | QIODevice::Append);
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        if (leftFree > 0)
            QFile::resize(path, std::max<qint64>(0, QFileInfo(path).size() - leftFree));
    }
    void free() { QFile::remove(m_path + QStringLiteral("/filler")); }
    // Mounts the disk read-only, as Linux does by itself after an error on it, or writable again.
    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", flags, nullptr) == 0;
    }

private:
    QString m_path;
    bool m_mounted = false;
    QString m_reason;
};

} // namespace pastframe::testing
