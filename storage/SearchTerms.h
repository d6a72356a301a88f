#pragma once

#include "engine/base/Error.h"

#include <QString>
#include <QStringList>

namespace pastframe {

// At most this many terms are taken from a query: each term becomes several SQL parameters and
// an expression node, and a pasted paragraph must not push a query past SQLite's limits.
inline constexpr int kMaximumSearchTerms = 32;

// A query the searches refuse rather than answer wrongly.
class SearchQueryError : public Error {
public:
    enum class Kind { tooManyTerms };

    explicit SearchQueryError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString domain() const override { return QStringLiteral("Pastframe.SearchQueryError"); }
    int code() const override { return static_cast<int>(m_kind); }
    QString description() const override;

private:
    Kind m_kind;
};

// Cuts a query into terms: maximal runs of characters (grapheme clusters) that are letters or
// numbers; white space, punctuation, symbols and emoji separate terms. No case folding or
// normalisation. A query of more than kMaximumSearchTerms terms throws SearchQueryError: every
// term must match, so searching with only some of them would show frames that lack the others.
QStringList splitSearchTerms(const QString& text);

} // namespace pastframe
