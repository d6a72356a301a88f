#pragma once

#include "storage/CaptureOrder.h"
#include "storage/SQLiteStatement.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

// The index of the transcripts and their context, for "contains" matching without reading
// every chunk. Terms of three characters or more are looked up in audio_search, a trigram
// index (a term is a phrase of its trigrams, i.e. a substring); shorter terms in
// audio_short_search, which holds each chunk's distinct one- and two-character pieces. Both
// fold case more widely than LIKE does (all of Unicode, not only ASCII), so they give a superset
// of the chunks, and the LIKE conditions of the search decide; the answer is exactly the
// LIKE scan's. Rows are numbered in capture order (CaptureOrder), so the newest matches come
// first and the reading stops at the limit. Works inside the caller's transaction; every
// failure throws SQLiteError.
class AudioSearchIndex {
public:
    explicit AudioSearchIndex(SQLiteDatabase& database) : m_database(database) {}

    struct Entry {
        QString chunkID;
        double capturedAt = 0;
        QString transcript;
        std::optional<QString> appName;
        std::optional<QString> windowTitle;
        std::optional<QString> browserURL;
    };

    void add(const Entry& entry);
    // Removes the chunk's rows; `capturedAt` is the time the chunk was indexed with.
    void remove(const QString& chunkID, double capturedAt);
    void clear();

    // The chunks not marked deleted in which every term occurs in the transcript, application
    // name, window title or browser address (LIKE, so ASCII letters match either case), newest
    // first. Columns: id, frame_id, captured_at, duration_seconds, source, app_bundle_id,
    // app_name, window_title, browser_url, transcript. `terms` must not be empty.
    SQLiteStatement prepareSearch(const QStringList& terms, int64_t limit);

    // "%" + term + "%", with "~" escaping "~", "%" and "_".
    static QString likePattern(const QString& term);
    // The pieces audio_short_search keeps of one text, space-separated.
    static QString shortPieces(const QString& text);

private:
    SQLiteDatabase& m_database;
    CaptureOrder::RowIDs m_rowIDs{QStringLiteral("audio_search")};
    // Prepared on the first add and reused, for loading many rows through one object.
    std::optional<SQLiteStatement> m_insert;
    std::optional<SQLiteStatement> m_insertPieces;
};

} // namespace pastframe
