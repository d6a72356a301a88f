#pragma once

#include <QString>
#include <optional>

namespace pastframe {

// A note, beside the database, that the store was closed cleanly: written at the end of a clean
// shut-down with what the database file looked like then (device, inode, size, change times),
// taken away at the next opening before anything is written. An opening that finds it, with the
// file exactly as noted and no write-ahead log, knows that nothing was interrupted (no sweep of
// leftovers is needed) and that nothing changed the file behind the store's back since; its whole
// check may then run in the background while recording goes on. A crash leaves no note (the
// opening took it), and any write to the file afterwards changes its change time.
class StoreCloseRecord {
public:
    static inline const QString kFileName = QStringLiteral(".closed-cleanly");

    StoreCloseRecord(QString rootPath, QString databasePath);

    // After the database has been closed: notes the file as it is now. Waits (a few milliseconds
    // at most) until the clock has moved past the file's last change, so that a change right
    // after the note cannot carry the same time. Throws FileSystemError.
    void write() const;
    // Reads and removes the note; true when there was one and the database is exactly as noted,
    // with no write-ahead log beside it. False whenever that cannot be told.
    bool take() const;

    // What the note holds of the database file; none when it cannot be read.
    static std::optional<QString> describe(const QString& databasePath);

private:
    QString m_path;
    QString m_databasePath;
};

} // namespace pastframe
