#include "storage/StoreSweep.h"

#include "storage/SQLiteDatabase.h"
#include "storage/StoreEncoding.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace pastframe {

namespace {

// ".<target name>.XXXXXX": the temporary of PrivateFiles::writeFileAtomically.
const QRegularExpression kTemporaryName(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
const QString kSealedSuffix = QStringLiteral(".enc");

QSet<QString> columnValues(SQLiteDatabase& database, const QString& sql) {
    QSet<QString> values;
    SQLiteStatement select = database.prepare(sql);
    while (select.step())
        if (const std::optional<QString> value = select.columnText(0))
            values.insert(*value);
    return values;
}

QStringList regularFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
}

bool removed(const QString& folder, const QString& name) {
    return QFile::remove(folder + QLatin1Char('/') + name);
}

} // namespace

StoreSweep::StoreSweep(SQLiteDatabase& database, QString rootPath, QString thumbnailsPath, QString segmentsPath)
    : m_database(database), m_rootPath(std::move(rootPath)), m_thumbnailsPath(std::move(thumbnailsPath)),
      m_segmentsPath(std::move(segmentsPath)) {}

StoreSweep::Result StoreSweep::run() {
    // Rows first: a failure to read them must leave every file in place.
    const QSet<QString> frameIDs = columnValues(m_database, QStringLiteral("SELECT id FROM frames;"));
    const QSet<QString> segmentNames = columnValues(m_database, QStringLiteral("SELECT filename FROM segments;"));

    Result result;
    for (const QString& folder : {m_rootPath, m_thumbnailsPath, m_segmentsPath})
        for (const QString& name : regularFiles(folder))
            if (kTemporaryName.match(name).hasMatch() && removed(folder, name))
                ++result.temporaryFiles;

    for (const QString& name : regularFiles(m_thumbnailsPath)) {
        if (!name.endsWith(kSealedSuffix))
            continue;
        const QString id = name.chopped(kSealedSuffix.size());
        if (StoreEncoding::uuidFromText(id) && !frameIDs.contains(id) && removed(m_thumbnailsPath, name))
            ++result.thumbnails;
    }
    for (const QString& name : regularFiles(m_segmentsPath)) {
        if (!name.startsWith(QStringLiteral("segment-")) || !name.endsWith(QStringLiteral(".mp4") + kSealedSuffix))
            continue;
        if (!segmentNames.contains(name.chopped(kSealedSuffix.size())) && removed(m_segmentsPath, name))
            ++result.segments;
    }
    return result;
}

} // namespace pastframe
