#pragma once

#include <QString>

namespace pastframe {

// Where the parts of a store live under its root folder, and the owner-only permissions of its
// database files.
struct StoreLayout {
    explicit StoreLayout(const QString& rootPath);

    QString rootPath;
    QString thumbnailsPath;
    QString segmentsPath;
    QString encodingPath;
    QString databasePath;
    // There while all data is being deleted: a deletion that a crash interrupted is finished at the
    // next opening.
    QString clearingMarkerPath;
    // There while the key of the history is held by the running program only (its keyring was
    // deleted): a history whose key is lost with it is told as such at the next opening.
    QString keyInNoKeyringNotePath;
    // The empty database made under the new key while all data is deleted, before it takes the
    // place of the database file.
    QString replacementDatabasePath;

    QString thumbnailPath(const QString& idText) const;
    QString segmentPath(const QString& filename) const;

    // Makes the database, its log and the layout marker readable by the owner only. Throws
    // FileSystemError; a file that does not exist yet is skipped.
    void restrictDatabaseFiles() const;
    // The same after a commit: the data is stored by then, so a failure is logged, not thrown.
    void restrictDatabaseFilesAfterCommit() const;
};

} // namespace pastframe
