#include "storage/AudioSearchIndex.h"

#include "storage/CaptureOrder.h"
#include "storage/SQLiteDatabase.h"

#include <QSet>

namespace pastframe {
namespace {

constexpr qsizetype kShortestTrigramTerm = 3;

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

QString quotedPhrase(QString text) {
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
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
}

void AudioSearchIndex::remove(const QString& chunkID, double capturedAt) {
    const int64_t first = CaptureOrder::key(capturedAt);
    QList<int64_t> rows;
    {
        SQLiteStatement select = m_database.prepare(
            QStringLiteral("SELECT rowid FROM audio_search WHERE rowid >= ? AND rowid <= ? AND chunk_id = ?;"));
        select.bindInt64(1, first);
        select.bindInt64(2, CaptureOrder::lastKey(capturedAt));
        select.bindText(3, chunkID);
        while (select.step())
            rows.append(select.columnInt64(0));
    }
    SQLiteStatement removeRow = m_database.prepare(QStringLiteral("DELETE FROM audio_search WHERE rowid = ?;"));
    SQLiteStatement removePieces =
        m_database.prepare(QStringLiteral("DELETE FROM audio_short_search WHERE rowid = ?;"));
    for (const int64_t row : rows) {
        removeRow.reset();
        removeRow.bindInt64(1, row);
        removeRow.step();
        removePieces.reset();
        removePieces.bindInt64(1, row);
        removePieces.step();
    }
}

void AudioSearchIndex::clear() {
    m_database.execute(QStringLiteral("DELETE FROM audio_search;\n"
                                      "INSERT INTO audio_short_search(audio_short_search) VALUES ('delete-all');"));
}

SQLiteStatement AudioSearchIndex::prepareSearch(const QStringList& terms, int64_t limit) {
    QStringList trigramPhrases;
    QStringList shortTokens;
    for (const QString& term : terms) {
        const QList<uint> points = foldedCodePoints(term);
        if (points.size() >= kShortestTrigramTerm)
            trigramPhrases.append(quotedPhrase(term));
        else if (points.size() == 2)
            shortTokens.append(quotedPhrase(pieceToken(points[0], points[1])));
        else if (points.size() == 1)
            shortTokens.append(quotedPhrase(pieceToken(points[0])));
    }
    // The trigram index narrows best; short terms then only filter its candidates.
    const bool byTrigrams = !trigramPhrases.isEmpty();
    // CROSS JOIN keeps the index in the outer loop, so the rows come newest first and the
    // reading stops at the limit.
    const QString from =
        byTrigrams ? QStringLiteral("FROM audio_search\n"
                                    "CROSS JOIN audio_chunks ON audio_chunks.id = audio_search.chunk_id\n"
                                    "WHERE audio_search MATCH ?")
                   : QStringLiteral("FROM audio_short_search\n"
                                    "CROSS JOIN audio_search ON audio_search.rowid = audio_short_search.rowid\n"
                                    "CROSS JOIN audio_chunks ON audio_chunks.id = audio_search.chunk_id\n"
                                    "WHERE audio_short_search MATCH ?");
    QStringList groups;
    for (qsizetype i = 0; i < terms.size(); ++i)
        groups.append(QStringLiteral(
            "(audio_chunks.transcript LIKE ? ESCAPE '~' OR audio_chunks.app_name LIKE ? ESCAPE '~' OR "
            "audio_chunks.window_title LIKE ? ESCAPE '~' OR audio_chunks.browser_url LIKE ? ESCAPE '~')"));
    const QString sql = kChunkColumns + from + QStringLiteral(" AND audio_chunks.deleted_at IS NULL AND ") +
                        groups.join(QStringLiteral(" AND ")) +
                        QStringLiteral("\nORDER BY %1.rowid DESC\nLIMIT ?;")
                            .arg(byTrigrams ? QStringLiteral("audio_search") : QStringLiteral("audio_short_search"));
    SQLiteStatement select = m_database.prepare(sql);
    select.bindText(1, (byTrigrams ? trigramPhrases : shortTokens).join(QLatin1Char(' ')));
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
