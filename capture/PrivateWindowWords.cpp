#include "capture/PrivateWindowWords.h"

#include "capture/BrowserIdentity.h"
#include "capture/DirectionMarks.h"
#include "capture/PrivateWindowWordTable.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace pastframe::PrivateWindowWords {

namespace {

QString folded(const QString& text) {
    return withoutDirectionMarks(text).normalized(QString::NormalizationForm_C).toLower().simplified();
}

// A label with its numbers (in any script's digits) as "#", as the table writes them.
QString withNumbersAsHash(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isDigit()) {
            result += text[i];
            continue;
        }
        result += u'#';
        while (i + 1 < text.size() && text[i + 1].isDigit())
            ++i;
    }
    return result;
}

// The words by place, folded, indexed so that a text costs a few hash look-ups whatever the
// number of words: those that may stand anywhere by their first character, the closing ones by
// their last.
class WordIndex {
public:
    WordIndex() {
        for (const QString& keyword : BrowserIdentity::privateWindowKeywords())
            addAnywhere(folded(keyword));
        for (const BrowserWord& word : browserWords()) {
            const QString text = folded(QString::fromUtf8(word.text));
            switch (word.place) {
            case WordPlace::anywhere:
                addAnywhere(text);
                break;
            case WordPlace::ending:
                m_endings[text.back()].append(text);
                break;
            case WordPlace::wholeLabel:
                m_labels.insert(text);
                m_longestLabel = std::max(m_longestLabel, text.size());
                break;
            }
        }
    }

    bool inTitle(const QString& foldedText) const {
        if (foldedText.isEmpty())
            return false;
        const QStringView text(foldedText);
        // A closing word counts at the very end, or before the brackets and quotes that close the
        // title: one browser sets in brackets what another writes bare (Falkon in German ends its
        // title "(Privater Modus)", Firefox "Privater Modus"). Nowhere else: a page of that name
        // in a normal window puts the browser's name after it.
        for (QStringView rest = text; !rest.isEmpty(); rest.chop(1)) {
            if (endsWithClosingWord(rest))
                return true;
            if (!closesTitle(rest.back()))
                break;
        }
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto found = m_anywhere.constFind(text[i]);
            if (found == m_anywhere.constEnd())
                continue;
            for (const QString& word : *found)
                if (text.mid(i).startsWith(word))
                    return true;
        }
        return false;
    }

    bool isLabel(const QString& foldedText) const {
        // A label holds one number at most, so a text much longer than the longest label is none.
        return foldedText.size() <= m_longestLabel + 8 && m_labels.contains(withNumbersAsHash(foldedText));
    }

private:
    void addAnywhere(const QString& word) { m_anywhere[word.front()].append(word); }

    bool endsWithClosingWord(QStringView text) const {
        for (const QString& ending : m_endings.value(text.back()))
            if (text.endsWith(ending))
                return true;
        return false;
    }

    // Quotes count whichever way they face: German closes with the one English opens with.
    static bool closesTitle(QChar c) {
        const QChar::Category category = c.category();
        return c.isSpace() || category == QChar::Punctuation_Close || category == QChar::Punctuation_FinalQuote ||
               category == QChar::Punctuation_InitialQuote || c == u'"' || c == u'\'';
    }

    QHash<QChar, QList<QString>> m_anywhere;
    QHash<QChar, QList<QString>> m_endings;
    QSet<QString> m_labels;
    qsizetype m_longestLabel = 0;
};

const WordIndex& index() {
    static const WordIndex kIndex;
    return kIndex;
}

} // namespace

bool titleMarksPrivate(const QString& title) {
    return index().inTitle(folded(title));
}

bool accessibleTextMarksPrivate(const QString& text) {
    const QString foldedText = folded(text);
    return index().inTitle(foldedText) || index().isLabel(foldedText);
}

bool isPrivateBrowsingIndicatorClass(const QString& classes) {
    // Firefox's indicator is an image and a label, "private-browsing-indicator-icon" and
    // "-label"; their box, "private-browsing-indicator-with-label", has no accessible object.
    for (const QStringView name : QStringView(classes).split(u' ', Qt::SkipEmptyParts))
        if (name.startsWith(u"private-browsing-indicator"))
            return true;
    return false;
}

} // namespace pastframe::PrivateWindowWords
