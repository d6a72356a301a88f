#pragma once

#include <QSet>
#include <QString>

namespace pastframe {

class SQLiteDatabase;

// The text as one string of a full-text query: in double quotes, its own quotes doubled, so that
// MATCH reads it as a phrase and never as query syntax.
QString ftsPhrase(QString text);

// A list of the terms a full-text table holds, kept beside it so that prefixes can be spelled out.
// `listTable` has the terms in `column`; `ftsTable` is the full-text table.
struct FtsTermList {
    SQLiteDatabase& database;
    QString ftsTable, listTable, column;

    // Forgets each of `removed` that no row of the full-text table holds any more.
    void forgetUnheld(const QSet<QString>& removed) const;
};

} // namespace pastframe
