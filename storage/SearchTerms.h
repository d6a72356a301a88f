#pragma once

#include <QString>
#include <QStringList>

namespace pastframe {

// At most this many terms are taken from a query: each term becomes several SQL parameters and
// an expression node, and a pasted paragraph must not push a query past SQLite's limits (which
// fails the search, and the caller shows a failed search as no results).
inline constexpr int kMaximumSearchTerms = 32;

// Cuts a query into terms: maximal runs of characters (grapheme clusters) that are letters or
// numbers; white space, punctuation, symbols and emoji separate terms. No case folding or
// normalisation. Terms after the first kMaximumSearchTerms are dropped.
QStringList splitSearchTerms(const QString& text);

} // namespace pastframe
