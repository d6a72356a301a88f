#include "storage/FtsTermList.h"

#include "storage/FtsTokenizer.h"
#include "storage/SQLiteDatabase.h"

namespace pastframe {

QString ftsPhrase(QString text) {
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

void FtsTermList::forgetUnheld(const QSet<QString>& removed) const {
    // Table and column names are the store's own constants, never outside input.
    SQLiteStatement held =
        database.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %1 MATCH ? LIMIT 1;").arg(ftsTable));
    SQLiteStatement forget = database.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?;").arg(listTable, column));
    for (const QString& term : removed) {
        // A term that a query would turn into another one cannot be looked up by its spelling,
        // so whether a row still holds it is unknown: it stays listed, which costs nothing but room.
        if (tokenizer.tokens(term, FtsTokenizer::Purpose::query) != QStringList{term})
            continue;
        held.reset();
        held.bindText(1, ftsPhrase(term));
        if (held.step())
            continue;
        forget.reset();
        forget.bindText(1, term);
        forget.step();
    }
}

} // namespace pastframe
