#pragma once

#include <QString>

namespace pastframe {

class SQLiteDatabase;

// Clears what an interrupted write leaves in the store's folders: the hidden temporary files of
// atomic writes, and sealed thumbnails and segments that no database row names (sealed before a
// transaction that failed or never ran). Files that a row names are never touched, nor files
// whose names the store does not make. Runs while the store opens, before anything is written.
class StoreSweep {
public:
    struct Result {
        int temporaryFiles = 0;
        int thumbnails = 0;
        int segments = 0;
        int total() const { return temporaryFiles + thumbnails + segments; }
    };

    StoreSweep(SQLiteDatabase& database, QString rootPath, QString thumbnailsPath, QString segmentsPath);

    // Throws SQLiteError when the rows cannot be read; then nothing is removed.
    Result run();

private:
    SQLiteDatabase& m_database;
    QString m_rootPath;
    QString m_thumbnailsPath;
    QString m_segmentsPath;
};

} // namespace pastframe
