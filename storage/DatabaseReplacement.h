#pragma once

#include <QByteArray>
#include <QString>

namespace pastframe {

class SQLiteDatabase;
struct StoreLayout;

// The new, empty database that takes the place of the history's file when all data is deleted,
// made under the new database key beside the file in place. The old file keeps its name and its
// key until the new one is whole on disk; the rename then swaps them in one step. Used on the
// store's worker only.
class DatabaseReplacement {
public:
    // Room the making needs at most, the new file and its log together, with some to spare: on a
    // disk with less it is not begun, so that a full disk is told as one rather than as a failure
    // part-way through.
    static constexpr qint64 kRoomNeeded = 2 * 1024 * 1024;

    explicit DatabaseReplacement(const StoreLayout& layout);

    // Makes the replacement under `key`: the current schema, no log beside it, flushed to disk.
    // Throws SQLiteError or FileSystemError (a full disk among them), and then leaves nothing.
    void make(const QByteArray& key) const;
    // Moves the connection to the file in place off its write-ahead log (folded into the file),
    // and removes the log: a log of the old file found beside the new one would be read into it.
    // Throws SQLiteError: busy while another connection reads the file, full on a full disk.
    void leaveLog(SQLiteDatabase& inPlace) const;
    // Renames the replacement over the file in place. Throws FileSystemError.
    void swapIn() const;
    // Removes what a replacement cut short left behind.
    void removeLeftovers() const;

    // Whether the file in place exists and opens with `key`.
    bool fileInPlaceOpensWith(const QByteArray& key) const;

private:
    const StoreLayout& m_layout;
};

} // namespace pastframe
