#pragma once

#include "storage/CaptureOrder.h"
#include "storage/FtsTokenizer.h"
#include "storage/SQLiteStatement.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

// The full-text index of the frames: frame_search indexes each stored frame's text and context
// without keeping a copy of them, frame_search_rows names the frame of each row, and
// frame_search_terms lists every term ever indexed (terms of removed rows may stay), so that a
// long prefix can be asked for as the terms it begins. Rows are numbered in capture order
// (CaptureOrder), so the newest matches are read first and the reading stops at the limit.
// Frames marked deleted have no rows. Works inside the caller's transaction; every failure
// throws SQLiteError.
class FrameSearchIndex {
public:
    // Who keeps frame_search_terms up to date with the rows added.
    enum class TermListing {
        perRow,         // every add lists its terms
        byFillingAfter, // a bulk load calls fillTermsFromIndex once its rows are in, which is faster
    };

    explicit FrameSearchIndex(SQLiteDatabase& database, TermListing listing = TermListing::perRow);
    ~FrameSearchIndex();

    // Rows added through one object in capture order (as a migration or a bulk load does) need
    // no look-up of their number.

    struct Entry {
        QString frameID;
        double capturedAt = 0;
        QString text;
        QString appName;
        QString windowTitle;
        QString browserURL;
    };

    void add(const Entry& entry);
    // Removes the frame's rows; `capturedAt` is the time the frame was indexed with. Reads the
    // frame's row (still there) to note its terms for pruneTerms.
    void remove(const QString& frameID, double capturedAt);
    // Takes the terms of the frames removed through this object off frame_search_terms where no
    // row holds them any more.
    void pruneTerms();
    // The terms noted so far, for pruning later (a term listed that no row holds only costs room);
    // forgets them here.
    QSet<QString> takeRemovedTerms();
    // Takes those of `terms` that no row holds any more off frame_search_terms.
    void forgetUnheldTerms(const QSet<QString>& terms);
    void clear();
    // The ids of the frames whose row matches the FTS5 query, newest first.
    QList<QUuid> search(const QString& matchQuery, int64_t limit);
    // The FTS5 query for rows in which each term begins a word, as `"term"*` for every term
    // finds them, written so that the engine can read the newest rows first.
    QString matchQuery(const QStringList& terms);

    // Fills frame_search_terms with every term of frame_search, for an index written without it.
    static void fillTermsFromIndex(SQLiteDatabase& database);

private:
    FtsTokenizer& tokenizer();
    // The terms of the index that the term, looked up as a prefix, stands for; none when the
    // prefix index answers it well, or when the terms cannot be written out exactly.
    std::optional<QStringList> spelledOut(const QString& term);
    void noteTermsOf(const QString& frameID);

    SQLiteDatabase& m_database;
    TermListing m_listing;
    std::unique_ptr<FtsTokenizer> m_tokenizer;
    std::optional<SQLiteStatement> m_insertTerm;
    std::optional<SQLiteStatement> m_selectTerms;
    CaptureOrder::RowIDs m_rowIDs{QStringLiteral("frame_search_rows")};
    // Prepared on the first add and reused, for loading many rows through one object.
    std::optional<SQLiteStatement> m_insert;
    std::optional<SQLiteStatement> m_insertRow;
    QSet<QString> m_removedTerms;
};

} // namespace pastframe
