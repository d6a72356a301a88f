#pragma once

#include "capture/speech/SpeechModelStorage.h"
#include "tests/support/TemporaryFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <memory>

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
