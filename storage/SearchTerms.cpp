#include "storage/SearchTerms.h"

#include <QTextBoundaryFinder>

namespace pastframe {

namespace {

// A cluster counts by its first code point, so a letter with combining marks is a letter.
bool isTermCharacter(QStringView cluster) {
    if (cluster.isEmpty())
        return false;
    char32_t first = cluster.at(0).unicode();
    if (cluster.at(0).isHighSurrogate() && cluster.size() > 1 && cluster.at(1).isLowSurrogate())
        first = QChar::surrogateToUcs4(cluster.at(0), cluster.at(1));
    return QChar::isLetterOrNumber(first);
}

} // namespace

QString SearchQueryError::description() const {
    switch (m_kind) {
    case Kind::tooManyTerms:
        return QStringLiteral("The search has more than %1 words. Search with fewer words.").arg(kMaximumSearchTerms);
    }
    return {};
}

QStringList splitSearchTerms(const QString& text) {
    QStringList terms;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype termStart = -1;
    qsizetype start = 0;
    auto endTerm = [&](qsizetype end) {
        if (termStart < 0 || end <= termStart)
            return;
        // Stops at the first term too many, so a pasted book costs no more than a sentence.
        if (terms.size() >= kMaximumSearchTerms)
            throw SearchQueryError(SearchQueryError::Kind::tooManyTerms);
        terms.append(text.mid(termStart, end - termStart));
        termStart = -1;
    };
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        if (isTermCharacter(cluster)) {
            if (termStart < 0)
                termStart = start;
        } else {
            endTerm(start);
        }
        start = end;
    }
    endTerm(text.size());
    return terms;
}

} // namespace pastframe
