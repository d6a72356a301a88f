#pragma once

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace pastframe {

// The first `count` user-perceived characters (grapheme clusters) of a text; a shorter text
// comes back whole.
inline QString leftGraphemes(const QString& text, qsizetype count) {
    if (text.size() <= count)
        return text;
    // The boundary finder analyses all it is given, so it gets a prefix that grows only when the
    // characters turn out to be long. A boundary before the prefix's end is also one of the whole
    // text: whether a position is a boundary depends on the characters before it and the one at it.
    qsizetype window = std::min(text.size(), 2 * count + 32);
    for (;;) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
        qsizetype end = 0;
        qsizetype seen = 0;
        while (seen < count) {
            const qsizetype next = finder.toNextBoundary();
            if (next == -1 || next == 0)
                break;
            end = next;
            ++seen;
        }
        if (seen == count && (end < window || window == text.size()))
            return text.left(end);
        if (window == text.size())
            return text;
        window = std::min(text.size(), window * 2);
    }
}

} // namespace pastframe
