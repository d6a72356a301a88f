#pragma once

#include <QString>
#include <QStringList>

namespace pastframe {

// The one shape that recognised text, search queries and search terms share: lines split at
// every line break kind, white-space runs inside a line collapsed to one space with none at
// either end, empty lines dropped, lines joined with line feeds.
inline QString normalizeRecognizedText(const QString& text) {
    QStringList lines;
    QString line;
    bool pendingSpace = false;
    auto endLine = [&] {
        if (!line.isEmpty())
            lines.append(line);
        line.clear();
        pendingSpace = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029) {
            endLine();
            continue;
        }
        if (c.isSpace()) {
            pendingSpace = !line.isEmpty();
            continue;
        }
        if (pendingSpace)
            line.append(QLatin1Char(' '));
        pendingSpace = false;
        line.append(c);
    }
    endLine();
    return lines.join(QLatin1Char('\n'));
}

} // namespace pastframe
