#include "storage/FtsTermList.h"

#include "storage/SQLiteDatabase.h"

namespace pastframe {

QString ftsPhrase(QString text) {
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

void FtsTermList::forgetUnheld(const QSet<QString>& removed) const {
    if (removed.isEmpty())
        return;
    // The index's own list of the terms it holds, read by the very spelling it stores: a query
    // would stem a term again (the stemmer is not idempotent: "harbour" is held, "harbor" asked
    // for), so a term could not be looked up through MATCH, and would stay listed for good.
    // Table and column names are the store's own constants, never outside input.
    const QString vocabulary = QStringLiteral("%1_held_terms").arg(ftsTable);
    database.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.%1 USING fts5vocab(main, %2, row);")
                         .arg(vocabulary, ftsTable));
    SQLiteStatement held =
        database.prepare(QStringLiteral("SELECT 1 FROM temp.%1 WHERE term = ? AND doc > 0;").arg(vocabulary));
    SQLiteStatement forget = database.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?;").arg(listTable, column));
    for (const QString& term : removed) {
        held.reset();
        held.bindText(1, term);
        if (held.step())
            continue;
        forget.reset();
        forget.bindText(1, term);
        forget.step();
    }
}

} // namespace pastframe
