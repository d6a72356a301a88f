#include "storage/FrameSearchIndex.h"

#include "storage/CaptureOrder.h"
#include "storage/FtsTermList.h"
#include "storage/SQLiteDatabase.h"
#include "storage/StoreEncoding.h"

#include <QSet>

namespace pastframe {
namespace {

// Prefixes of this many characters or fewer have their own index (prefix= of frame_search).
constexpr qsizetype kLongestIndexedPrefix = 3;
// A prefix that begins more terms than this is looked up as a prefix after all: so many terms
// would cost more to read one by one than the prefix's list of rows.
constexpr int kMostSpelledOutTerms = 64;

} // namespace

FrameSearchIndex::FrameSearchIndex(SQLiteDatabase& database, TermListing listing)
    : m_database(database), m_listing(listing) {}

FrameSearchIndex::~FrameSearchIndex() = default;

FtsTokenizer& FrameSearchIndex::tokenizer() {
    if (!m_tokenizer)
        m_tokenizer = std::make_unique<FtsTokenizer>(
            m_database, QStringList{QStringLiteral("porter"), QStringLiteral("unicode61")});
    return *m_tokenizer;
}

void FrameSearchIndex::add(const Entry& entry) {
    const int64_t rowID = m_rowIDs.take(m_database, entry.capturedAt);
    if (!m_insert)
        m_insert = m_database.prepare(QStringLiteral(
            "INSERT INTO frame_search (rowid, text, app_name, window_title, browser_url) VALUES (?, ?, ?, ?, ?);"));
    SQLiteStatement& insert = *m_insert;
    insert.reset();
    insert.bindInt64(1, rowID);
    insert.bindText(2, entry.text);
    insert.bindText(3, entry.appName);
    insert.bindText(4, entry.windowTitle);
    insert.bindText(5, entry.browserURL);
    insert.step();
    if (!m_insertRow)
        m_insertRow = m_database.prepare(QStringLiteral("INSERT INTO frame_search_rows (id, frame_id) VALUES (?, ?);"));
    SQLiteStatement& row = *m_insertRow;
    row.reset();
    row.bindInt64(1, rowID);
    row.bindText(2, entry.frameID);
    row.step();

    if (m_listing == TermListing::byFillingAfter)
        return;
    QSet<QString> terms;
    for (const QString* text : {&entry.text, &entry.appName, &entry.windowTitle, &entry.browserURL})
        for (const QString& term : tokenizer().tokens(*text, FtsTokenizer::Purpose::document))
            terms.insert(term);
    if (!m_insertTerm)
        m_insertTerm =
            m_database.prepare(QStringLiteral("INSERT OR IGNORE INTO frame_search_terms (term) VALUES (?);"));
    for (const QString& term : terms) {
        m_insertTerm->reset();
        m_insertTerm->bindText(1, term);
        m_insertTerm->step();
    }
}

void FrameSearchIndex::remove(const QString& frameID, double capturedAt) {
    QList<int64_t> rowIDs;
    {
        SQLiteStatement select = m_database.prepare(
            QStringLiteral("SELECT id FROM frame_search_rows WHERE id >= ? AND id <= ? AND frame_id = ?;"));
        select.bindInt64(1, CaptureOrder::key(capturedAt));
        select.bindInt64(2, CaptureOrder::lastKey(capturedAt));
        select.bindText(3, frameID);
        while (select.step())
            rowIDs.append(select.columnInt64(0));
    }
    SQLiteStatement removeText = m_database.prepare(QStringLiteral("DELETE FROM frame_search WHERE rowid = ?;"));
    SQLiteStatement removeRow = m_database.prepare(QStringLiteral("DELETE FROM frame_search_rows WHERE id = ?;"));
    for (const int64_t rowID : rowIDs) {
        removeText.reset();
        removeText.bindInt64(1, rowID);
        removeText.step();
        removeRow.reset();
        removeRow.bindInt64(1, rowID);
        removeRow.step();
    }
    if (!rowIDs.isEmpty())
        noteTermsOf(frameID);
}

void FrameSearchIndex::noteTermsOf(const QString& frameID) {
    SQLiteStatement select = m_database.prepare(
        QStringLiteral("SELECT text, app_name, window_title, browser_url FROM frames WHERE id = ?;"));
    select.bindText(1, frameID);
    if (!select.step())
        return;
    for (int column = 0; column < 4; ++column)
        for (const QString& term :
             tokenizer().tokens(select.columnText(column).value_or(QString()), FtsTokenizer::Purpose::document))
            m_removedTerms.insert(term);
}

void FrameSearchIndex::pruneTerms() {
    forgetUnheldTerms(takeRemovedTerms());
}

QSet<QString> FrameSearchIndex::takeRemovedTerms() {
    return std::exchange(m_removedTerms, {});
}

void FrameSearchIndex::forgetUnheldTerms(const QSet<QString>& terms) {
    FtsTermList{m_database, QStringLiteral("frame_search"), QStringLiteral("frame_search_terms"),
                QStringLiteral("term"), tokenizer()}
        .forgetUnheld(terms);
}

void FrameSearchIndex::clear() {
    m_database.execute(QStringLiteral("INSERT INTO frame_search(frame_search) VALUES ('delete-all');\n"
                                      "DELETE FROM frame_search_rows;\nDELETE FROM frame_search_terms;"));
}

void FrameSearchIndex::fillTermsFromIndex(SQLiteDatabase& database) {
    database.execute(QStringLiteral(
        "CREATE VIRTUAL TABLE temp.frame_search_vocabulary USING fts5vocab(main, frame_search, row);\n"
        "INSERT OR IGNORE INTO frame_search_terms (term) SELECT term FROM temp.frame_search_vocabulary;\n"
        "DROP TABLE temp.frame_search_vocabulary;"));
}

std::optional<QStringList> FrameSearchIndex::spelledOut(const QString& term) {
    const QStringList stems = tokenizer().tokens(term, FtsTokenizer::Purpose::prefixQuery);
    if (stems.size() != 1 || stems.first().toUcs4().size() <= kLongestIndexedPrefix)
        return std::nullopt;
    const QString& prefix = stems.first();
    if (!m_selectTerms)
        m_selectTerms = m_database.prepare(
            QStringLiteral("SELECT term FROM frame_search_terms WHERE term >= ? ORDER BY term LIMIT ?;"));
    m_selectTerms->reset();
    m_selectTerms->bindText(1, prefix);
    m_selectTerms->bindInt64(2, kMostSpelledOutTerms + 1);
    QStringList terms;
    while (m_selectTerms->step()) {
        // Terms are in byte order, so those that begin with the prefix come first and together.
        QString candidate = m_selectTerms->columnText(0).value_or(QString());
        if (!candidate.startsWith(prefix))
            break;
        terms.append(std::move(candidate));
    }
    m_selectTerms->reset();
    if (terms.isEmpty() || terms.size() > kMostSpelledOutTerms)
        return std::nullopt;
    // A term the query side would turn into another one (the stemmer is not idempotent) cannot
    // be asked for by its spelling: then the prefix is looked up as it is.
    for (const QString& candidate : terms)
        if (tokenizer().tokens(candidate, FtsTokenizer::Purpose::query) != QStringList{candidate})
            return std::nullopt;
    return terms;
}

QString FrameSearchIndex::matchQuery(const QStringList& terms) {
    QStringList parts;
    for (const QString& term : terms) {
        // A prefix longer than the prefix index would make the engine gather every row of every
        // term it begins before giving the newest; the same terms asked for by name are read
        // newest first and only as far as the limit.
        if (const std::optional<QStringList> spelled = spelledOut(term)) {
            QStringList alternatives;
            for (const QString& candidate : *spelled)
                alternatives.append(ftsPhrase(candidate));
            parts.append(QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
        } else {
            parts.append(ftsPhrase(term) + QLatin1Char('*'));
        }
    }
    return parts.join(QStringLiteral(" AND "));
}

QList<QUuid> FrameSearchIndex::search(const QString& matchQuery, int64_t limit) {
    // The rows come off the index newest first and the reading stops at the limit. The index
    // holds rows of stored frames only: marking a frame deleted removes its row at once.
    SQLiteStatement select =
        m_database.prepare(QStringLiteral("SELECT frame_search_rows.frame_id FROM frame_search\n"
                                          "CROSS JOIN frame_search_rows ON frame_search_rows.id = frame_search.rowid\n"
                                          "WHERE frame_search MATCH ?\nORDER BY frame_search.rowid DESC\nLIMIT ?;"));
    select.bindText(1, matchQuery);
    select.bindInt64(2, limit);
    QList<QUuid> ids;
    while (select.step())
        if (const std::optional<QUuid> id = StoreEncoding::uuidFromText(select.columnText(0)))
            ids.append(*id);
    return ids;
}

} // namespace pastframe
