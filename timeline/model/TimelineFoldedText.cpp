#include "timeline/model/TimelineFoldedText.h"

#include <QChar>

namespace pastframe {

namespace {

void appendCodePoint(QString& out, char32_t cp) {
    if (QChar::requiresSurrogates(cp)) {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        out.append(QChar(char16_t(cp)));
    }
}

// Canonical decomposition, applied until nothing decomposes further (Qt gives one level).
void decompose(char32_t cp, QList<char32_t>& out) {
    if (QChar::decompositionTag(cp) == QChar::Canonical) {
        const QString parts = QChar::decomposition(cp);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            char32_t part = parts.at(i).unicode();
            if (parts.at(i).isHighSurrogate() && i + 1 < parts.size()) {
                part = QChar::surrogateToUcs4(parts.at(i), parts.at(i + 1));
                ++i;
            }
            decompose(part, out);
        }
        return;
    }
    out.append(cp);
}

template <typename Sink> void foldInto(const QString& text, Sink&& sink) {
    QList<char32_t> parts;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            sink(char32_t(unit >= u'A' && unit <= u'Z' ? unit + 32 : unit), i, i + 1);
            ++i;
            continue;
        }
        char32_t cp = unit;
        qsizetype end = i + 1;
        if (QChar::isHighSurrogate(unit) && end < size && text.at(end).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(unit, text.at(end).unicode());
            ++end;
        }
        parts.clear();
        decompose(cp, parts);
        for (char32_t part : parts) {
            if (QChar::category(part) == QChar::Mark_NonSpacing)
                continue;
            sink(QChar::toCaseFolded(part), i, end);
        }
        i = end;
    }
}

bool isNonSpacingMarkAt(const QString& text, qsizetype index, qsizetype* length) {
    char32_t cp = text.at(index).unicode();
    *length = 1;
    if (text.at(index).isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        cp = QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
        *length = 2;
    }
    return QChar::category(cp) == QChar::Mark_NonSpacing;
}

} // namespace

TimelineFoldedText::TimelineFoldedText(const QString& text) : m_original(text) {
    m_folded.reserve(text.size());
    m_sourceStart.reserve(text.size());
    m_sourceEnd.reserve(text.size());
    foldInto(text, [this](char32_t cp, qsizetype start, qsizetype end) {
        const qsizetype before = m_folded.size();
        appendCodePoint(m_folded, cp);
        for (qsizetype k = before; k < m_folded.size(); ++k) {
            m_sourceStart.append(start);
            m_sourceEnd.append(end);
        }
    });
}

QString TimelineFoldedText::fold(const QString& text) {
    QString folded;
    folded.reserve(text.size());
    foldInto(text, [&folded](char32_t cp, qsizetype, qsizetype) { appendCodePoint(folded, cp); });
    return folded;
}

std::pair<qsizetype, qsizetype> TimelineFoldedText::originalRange(qsizetype foldedStart, qsizetype foldedLength) const {
    if (foldedLength <= 0 || foldedStart < 0 || foldedStart + foldedLength > m_folded.size())
        return {0, 0};
    const qsizetype start = m_sourceStart.at(foldedStart);
    qsizetype end = m_sourceEnd.at(foldedStart + foldedLength - 1);
    // A decomposed original ("e" + combining accent) keeps its accent with the marked letter.
    qsizetype markLength = 0;
    while (end < m_original.size() && isNonSpacingMarkAt(m_original, end, &markLength))
        end += markLength;
    return {start, end - start};
}

} // namespace pastframe
