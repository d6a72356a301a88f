#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace pastframe {

// A text prepared for case- and diacritic-insensitive search: every character is decomposed,
// its non-spacing marks are dropped and the rest is case-folded, so "É", "é" and "e" fold alike.
// The folded text keeps a map back to the original, so a match found in the folded text can be
// marked in the text the user sees.
class TimelineFoldedText {
public:
    explicit TimelineFoldedText(const QString& text);

    const QString& original() const { return m_original; }
    const QString& folded() const { return m_folded; }

    // The range (start, length) of the original text that the folded range came from. It covers
    // whole characters, including combining marks that follow the last one.
    std::pair<qsizetype, qsizetype> originalRange(qsizetype foldedStart, qsizetype foldedLength) const;

    // The folded form of a needle. Empty when the needle holds nothing but marks or is empty.
    static QString fold(const QString& text);

private:
    QString m_original;
    QString m_folded;
    // For each UTF-16 unit of the folded text, where its source character starts and ends.
    QList<qsizetype> m_sourceStart;
    QList<qsizetype> m_sourceEnd;
};

// Whether `text` contains `needle` under the matching rule of the timeline's search: case- and
// diacritic-insensitive, anywhere (also inside a longer word). Both are folded already. An empty
// needle is contained nowhere.
inline bool timelineFoldedContains(const QString& foldedText, const QString& foldedNeedle) {
    return !foldedNeedle.isEmpty() && foldedText.contains(foldedNeedle);
}

} // namespace pastframe
