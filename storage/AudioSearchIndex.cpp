#include "storage/AudioSearchIndex.h"

#include "storage/CaptureOrder.h"
#include "storage/FtsTermList.h"
#include "storage/SQLiteDatabase.h"

#include <QSet>

namespace pastframe {
namespace {

constexpr qsizetype kShortestTrigramTerm = 3;
// A term contained in more listed words than this is left to the trigram index: so many words
// would cost more to read one by one, and a term that common is found in the newest chunks soon.
constexpr int kMostWordsPerTerm = 64;

// The engine keeps only this many bytes of a longer word, in the index and in a query alike. The
// term may lie in the part cut off, so such a word is a candidate for every term.
constexpr int64_t kLongestIndexedWordBytes = 32768;

const QStringList kWordTokenizer{QStringLiteral("unicode61"), QStringLiteral("remove_diacritics"), QStringLiteral("0")};

// Every character of such a term is one that the word tokenizer keeps inside a word, and LIKE
// matches it only to an ASCII letter or digit, so every LIKE match lies inside one word.
bool isWordBound(const QString& term) {
    if (term.size() < kShortestTrigramTerm)
        return false;
    for (const QChar c : term)
        if (c.unicode() >= 0x80 || !c.isLetterOrNumber())
            return false;
    return true;
}

QList<uint> foldedCodePoints(const QString& text) {
    QList<uint> points = text.toUcs4();
    for (uint& point : points)
        point = QChar::toCaseFolded(point);
    return points;
}

// One piece as a token the unicode61 tokenizer keeps whole: "g<hex>" or "g<hex>x<hex>".
QString pieceToken(uint first, std::optional<uint> second = std::nullopt) {
    QString token = QLatin1Char('g') + QString::number(first, 16);
    if (second)
        token += QLatin1Char('x') + QString::number(*second, 16);
    return token;
}

void collectPieces(const std::optional<QString>& text, QSet<QString>& pieces) {
    if (!text)
        return;
    const QList<uint> points = foldedCodePoints(*text);
    // White space never belongs to a term, so no piece that holds some can be asked for.
    const auto usable = [](uint point) { return !QChar::isSpace(point); };
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (!usable(points[i]))
            continue;
        pieces.insert(pieceToken(points[i]));
        if (i + 1 < points.size() && usable(points[i + 1]))
            pieces.insert(pieceToken(points[i], points[i + 1]));
    }
}

const QString kChunkColumns = QStringLiteral(
    "SELECT audio_chunks.id, audio_chunks.frame_id, audio_chunks.captured_at, audio_chunks.duration_seconds,\n"
    "       audio_chunks.source, audio_chunks.app_bundle_id, audio_chunks.app_name, audio_chunks.window_title,\n"
    "       audio_chunks.browser_url, audio_chunks.transcript\n");

} // namespace

AudioSearchIndex::AudioSearchIndex(SQLiteDatabase& database) : m_database(database) {}

AudioSearchIndex::~AudioSearchIndex() = default;

FtsTokenizer& AudioSearchIndex::wordTokenizer() {
    if (!m_wordTokenizer)
        m_wordTokenizer = std::make_unique<FtsTokenizer>(m_database, kWordTokenizer);
    return *m_wordTokenizer;
}

QString AudioSearchIndex::likePattern(const QString& term) {
    QString escaped = term;
    escaped.replace(QLatin1Char('~'), QStringLiteral("~~"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("~%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("~_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QString AudioSearchIndex::shortPieces(const QString& text) {
    QSet<QString> pieces;
    collectPieces(text, pieces);
    QStringList list(pieces.cbegin(), pieces.cend());
    list.sort();
    return list.join(QLatin1Char(' '));
}

void AudioSearchIndex::add(const Entry& entry) {
    const int64_t rowID = m_rowIDs.take(m_database, entry.capturedAt);
    if (!m_insert)
        m_insert = m_database.prepare(QStringLiteral(
            "INSERT INTO audio_search (rowid, chunk_id, transcript, app_name, window_title, browser_url)\n"
            "VALUES (?, ?, ?, ?, ?, ?);"));
    SQLiteStatement& insert = *m_insert;
    insert.reset();
    insert.bindInt64(1, rowID);
    insert.bindText(2, entry.chunkID);
    insert.bindText(3, entry.transcript);
    insert.bindText(4, entry.appName);
    insert.bindText(5, entry.windowTitle);
    insert.bindText(6, entry.browserURL);
    insert.step();

    QSet<QString> pieces;
    for (const std::optional<QString>& text :
         {std::optional<QString>(entry.transcript), entry.appName, entry.windowTitle, entry.browserURL})
        collectPieces(text, pieces);
    if (!m_insertPieces)
        m_insertPieces =
            m_database.prepare(QStringLiteral("INSERT INTO audio_short_search (rowid, pieces) VALUES (?, ?);"));
    SQLiteStatement& insertPieces = *m_insertPieces;
    insertPieces.reset();
    insertPieces.bindInt64(1, rowID);
    insertPieces.bindText(2, QStringList(pieces.cbegin(), pieces.cend()).join(QLatin1Char(' ')));
    insertPieces.step();
    addWords(rowID, entry);
}

QString AudioSearchIndex::wordsText(const Entry& entry) {
    QStringList texts{entry.transcript};
    for (const std::optional<QString>& text : {entry.appName, entry.windowTitle, entry.browserURL})
        if (text)
            texts.append(*text);
    // Fields apart on lines of their own: no word runs from one into the next.
    return texts.join(QLatin1Char('\n'));
}

void AudioSearchIndex::addWords(int64_t rowID, const Entry& entry) {
    const QString words = wordsText(entry);
    if (!m_insertWords)
        m_insertWords =
            m_database.prepare(QStringLiteral("INSERT INTO audio_word_search (rowid, words) VALUES (?, ?);"));
    m_insertWords->reset();
    m_insertWords->bindInt64(1, rowID);
    m_insertWords->bindText(2, words);
    m_insertWords->step();

    const QStringList tokens = wordTokenizer().tokens(words, FtsTokenizer::Purpose::document);
    if (!m_listWord)
        m_listWord = m_database.prepare(QStringLiteral("INSERT OR IGNORE INTO audio_search_words (word) VALUES (?);"));
    for (const QString& word : QSet<QString>(tokens.cbegin(), tokens.cend())) {
        m_listWord->reset();
        m_listWord->bindText(1, word);
        m_listWord->step();
    }
}

void AudioSearchIndex::fillWordIndex(SQLiteDatabase& database) {
    database.execute(QStringLiteral(
        "INSERT INTO audio_word_search(audio_word_search) VALUES ('delete-all');\n"
        "DELETE FROM audio_search_words;\n"
        "INSERT INTO audio_word_search (rowid, words)\n"
        "    SELECT rowid, concat_ws(char(10), transcript, app_name, window_title, browser_url) FROM audio_search;\n"
        "CREATE VIRTUAL TABLE temp.audio_word_vocabulary USING fts5vocab(main, audio_word_search, row);\n"
        "INSERT INTO audio_search_words (word) SELECT term FROM temp.audio_word_vocabulary;\n"
        "DROP TABLE temp.audio_word_vocabulary;"));
}

void AudioSearchIndex::remove(const QString& chunkID, double capturedAt) {
    const int64_t first = CaptureOrder::key(capturedAt);
    QList<int64_t> rows;
    {
        SQLiteStatement select = m_database.prepare(
            QStringLiteral("SELECT rowid, transcript, app_name, window_title, browser_url FROM audio_search\n"
                           "WHERE rowid >= ? AND rowid <= ? AND chunk_id = ?;"));
        select.bindInt64(1, first);
        select.bindInt64(2, CaptureOrder::lastKey(capturedAt));
        select.bindText(3, chunkID);
        while (select.step()) {
            rows.append(select.columnInt64(0));
            const QString text = wordsText({chunkID, capturedAt, select.columnText(1).value_or(QString()),
                                            select.columnText(2), select.columnText(3), select.columnText(4)});
            for (const QString& word : wordTokenizer().tokens(text, FtsTokenizer::Purpose::document))
                m_removedWords.insert(word);
        }
    }
    SQLiteStatement removeRow = m_database.prepare(QStringLiteral("DELETE FROM audio_search WHERE rowid = ?;"));
    SQLiteStatement removePieces =
        m_database.prepare(QStringLiteral("DELETE FROM audio_short_search WHERE rowid = ?;"));
    SQLiteStatement removeWords = m_database.prepare(QStringLiteral("DELETE FROM audio_word_search WHERE rowid = ?;"));
    for (const int64_t row : rows)
        for (SQLiteStatement* statement : {&removeRow, &removePieces, &removeWords}) {
            statement->reset();
            statement->bindInt64(1, row);
            statement->step();
        }
}

void AudioSearchIndex::pruneWords() {
    forgetUnheldWords(takeRemovedWords());
}

QSet<QString> AudioSearchIndex::takeRemovedWords() {
    return std::exchange(m_removedWords, {});
}

void AudioSearchIndex::forgetUnheldWords(const QSet<QString>& words) {
    FtsTermList{m_database, QStringLiteral("audio_word_search"), QStringLiteral("audio_search_words"),
                QStringLiteral("word"), wordTokenizer()}
        .forgetUnheld(words);
}

void AudioSearchIndex::clear() {
    m_database.execute(QStringLiteral("DELETE FROM audio_search;\n"
                                      "INSERT INTO audio_short_search(audio_short_search) VALUES ('delete-all');\n"
                                      "INSERT INTO audio_word_search(audio_word_search) VALUES ('delete-all');\n"
                                      "DELETE FROM audio_search_words;"));
}

std::optional<QStringList> AudioSearchIndex::wordsContaining(const QString& term) {
    if (!isWordBound(term))
        return std::nullopt;
    if (!m_selectWords)
        m_selectWords =
            m_database.prepare(QStringLiteral("SELECT word FROM audio_search_words\n"
                                              "WHERE instr(word, ?1) > 0 OR octet_length(word) >= ?2 LIMIT ?3;"));
    // The index holds words case-folded, and an ASCII letter folds to its lower case.
    m_selectWords->reset();
    m_selectWords->bindText(1, term.toLower());
    m_selectWords->bindInt64(2, kLongestIndexedWordBytes);
    m_selectWords->bindInt64(3, kMostWordsPerTerm + 1);
    QStringList words;
    while (m_selectWords->step())
        words.append(m_selectWords->columnText(0).value_or(QString()));
    m_selectWords->reset();
    if (words.size() > kMostWordsPerTerm)
        return std::nullopt;
    // A word that the query side would read as something else cannot be asked for by its
    // spelling; then the term is looked up another way.
    for (const QString& word : words)
        if (wordTokenizer().tokens(word, FtsTokenizer::Purpose::query) != QStringList{word})
            return std::nullopt;
    return words;
}

AudioSearchIndex::Plan AudioSearchIndex::plan(const QStringList& terms) {
    QStringList wordGroups, trigramPhrases, shortTokens;
    for (const QString& term : terms) {
        if (const std::optional<QStringList> words = wordsContaining(term)) {
            // No listed word contains the term: no chunk can.
            if (words->isEmpty())
                return {Plan::Index::none, {}};
            QStringList alternatives;
            for (const QString& word : *words)
                alternatives.append(ftsPhrase(word));
            wordGroups.append(QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
            continue;
        }
        const QList<uint> points = foldedCodePoints(term);
        if (points.size() >= kShortestTrigramTerm)
            trigramPhrases.append(ftsPhrase(term));
        else if (points.size() == 2)
            shortTokens.append(ftsPhrase(pieceToken(points[0], points[1])));
        else if (points.size() == 1)
            shortTokens.append(ftsPhrase(pieceToken(points[0])));
    }
    // The words narrow best, then the trigrams; the other terms only filter their candidates.
    if (!wordGroups.isEmpty())
        return {Plan::Index::words, wordGroups.join(QStringLiteral(" AND "))};
    if (!trigramPhrases.isEmpty())
        return {Plan::Index::trigrams, trigramPhrases.join(QLatin1Char(' '))};
    return {Plan::Index::pieces, shortTokens.join(QLatin1Char(' '))};
}

namespace {

// CROSS JOIN keeps the index in the outer loop, so the rows come newest first and the reading
// stops at the limit.
QString candidatesFrom(AudioSearchIndex::Plan::Index index) {
    switch (index) {
    case AudioSearchIndex::Plan::Index::words:
        return QStringLiteral("FROM audio_word_search\n"
                              "CROSS JOIN audio_search ON audio_search.rowid = audio_word_search.rowid\n"
                              "CROSS JOIN audio_chunks ON audio_chunks.id = audio_search.chunk_id\n"
                              "WHERE audio_word_search MATCH ?");
    case AudioSearchIndex::Plan::Index::trigrams:
        return QStringLiteral("FROM audio_search\n"
                              "CROSS JOIN audio_chunks ON audio_chunks.id = audio_search.chunk_id\n"
                              "WHERE audio_search MATCH ?");
    case AudioSearchIndex::Plan::Index::pieces:
    case AudioSearchIndex::Plan::Index::none:
        break;
    }
    return QStringLiteral("FROM audio_short_search\n"
                          "CROSS JOIN audio_search ON audio_search.rowid = audio_short_search.rowid\n"
                          "CROSS JOIN audio_chunks ON audio_chunks.id = audio_search.chunk_id\n"
                          "WHERE audio_short_search MATCH ?");
}

QString orderingTable(AudioSearchIndex::Plan::Index index) {
    switch (index) {
    case AudioSearchIndex::Plan::Index::words:
        return QStringLiteral("audio_word_search");
    case AudioSearchIndex::Plan::Index::trigrams:
        return QStringLiteral("audio_search");
    case AudioSearchIndex::Plan::Index::pieces:
    case AudioSearchIndex::Plan::Index::none:
        break;
    }
    return QStringLiteral("audio_short_search");
}

} // namespace

SQLiteStatement AudioSearchIndex::prepareSearch(const QStringList& terms, int64_t limit) {
    const Plan chosen = plan(terms);
    if (chosen.index == Plan::Index::none)
        return m_database.prepare(kChunkColumns + QStringLiteral("FROM audio_chunks WHERE 0;"));
    QStringList groups;
    for (qsizetype i = 0; i < terms.size(); ++i)
        groups.append(QStringLiteral(
            "(audio_chunks.transcript LIKE ? ESCAPE '~' OR audio_chunks.app_name LIKE ? ESCAPE '~' OR "
            "audio_chunks.window_title LIKE ? ESCAPE '~' OR audio_chunks.browser_url LIKE ? ESCAPE '~')"));
    const QString sql = kChunkColumns + candidatesFrom(chosen.index) +
                        QStringLiteral(" AND audio_chunks.deleted_at IS NULL AND ") +
                        groups.join(QStringLiteral(" AND ")) +
                        QStringLiteral("\nORDER BY %1.rowid DESC\nLIMIT ?;").arg(orderingTable(chosen.index));
    SQLiteStatement select = m_database.prepare(sql);
    select.bindText(1, chosen.match);
    int parameter = 2;
    for (const QString& term : terms) {
        const QString pattern = likePattern(term);
        for (int column = 0; column < 4; ++column)
            select.bindText(parameter++, pattern);
    }
    select.bindInt64(parameter, limit);
    return select;
}

} // namespace pastframe
