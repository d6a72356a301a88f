#pragma once

#include <QString>
#include <QTextBoundaryFinder>

namespace pastframe {

// The first `count` user-perceived characters (grapheme clusters) of a text; a shorter text
// comes back whole.
inline QString leftGraphemes(const QString& text, qsizetype count) {
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype seen = 0; seen < count; ++seen) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace pastframe
