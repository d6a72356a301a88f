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

QStringList splitSearchTerms(const QString& text) {
    QStringList terms;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype termStart = -1;
    qsizetype start = 0;
    auto endTerm = [&](qsizetype end) {
        if (termStart >= 0 && end > termStart && terms.size() < kMaximumSearchTerms)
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
        if (terms.size() >= kMaximumSearchTerms)
            return terms;
    }
    endTerm(text.size());
    return terms;
}

} // namespace pastframe
