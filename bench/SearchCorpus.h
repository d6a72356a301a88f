#pragma once

// A fixed-seed generator of a year of history for the search benchmark: recognised text and
// transcripts drawn from a vocabulary whose word frequencies follow Zipf's law (the rank-r word
// is 1/r as frequent as the most frequent one), as they do in natural language. The head of the
// vocabulary is real English function and common words; the long tail is made of syllables, so
// that prefixes such as "con", "pro" or "the" are shared by many words, as in real text.

#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace pastframe::bench {

class SearchCorpus {
public:
    static constexpr int kVocabularySize = 60'000;

    SearchCorpus() {
        std::mt19937_64 random(20'240'601);
        const char* head[] = {
            "the",      "of",      "and",      "to",      "a",        "in",       "is",       "you",      "that",
            "it",       "for",     "on",       "was",     "with",     "as",       "are",      "this",     "be",
            "at",       "or",      "by",       "from",    "have",     "not",      "we",       "an",       "your",
            "can",      "all",     "will",     "new",     "more",     "one",      "if",       "about",    "my",
            "has",      "but",     "our",      "they",    "page",     "search",   "which",    "file",     "there",
            "when",     "out",     "use",      "time",    "home",     "other",    "what",     "up",       "their",
            "free",     "may",     "were",     "edit",    "view",     "help",     "been",     "would",    "these",
            "some",     "like",    "see",      "only",    "also",     "message",  "contact",  "then",     "so",
            "first",    "who",     "any",      "now",     "here",     "update",   "open",     "people",   "could",
            "settings", "than",    "into",     "data",    "name",     "two",      "over",     "most",     "day",
            "project",  "save",    "last",     "review",  "meeting",  "report",   "window",   "order",    "account",
            "service",  "number",  "before",   "should",  "content",  "system",   "close",    "after",    "email",
            "year",     "control", "design",   "build",   "event",    "today",    "team",     "change",   "release",
            "invoice",  "budget",  "terminal", "payment", "customer", "calendar", "contract", "schedule", "summary",
            "travel",   "deploy",  "kernel",   "quarter", "ledger",   "harbour",  "continue", "program",  "process",
            "product",  "problem", "provide",  "protect", "consider", "condition"};
        for (const char* word : head)
            m_words.append(QString::fromLatin1(word));
        const char* onsets[] = {"b",  "c",  "d",   "f",   "g",  "h",  "j",  "k",   "l",  "m",   "n",   "p",
                                "r",  "s",  "t",   "v",   "w",  "z",  "br", "ch",  "cl", "cr",  "dr",  "fl",
                                "gr", "pl", "pr",  "sh",  "sl", "sp", "st", "str", "th", "tr",  "wh",  "qu",
                                "",   "",   "con", "pro", "re", "de", "in", "ex",  "un", "com", "per", "dis"};
        const char* vowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ee", "ie", "oo", "ou", "y", "a", "e", "o"};
        const char* codas[] = {"",   "",   "",   "n",  "r",    "s",    "t",    "l",   "m",  "nd", "ng", "st",
                               "ct", "rt", "ck", "sh", "tion", "ment", "ness", "ing", "er", "ed", "ly", "ize"};
        const auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
        QSet<QString> seen(m_words.cbegin(), m_words.cend());
        while (m_words.size() < kVocabularySize) {
            const int syllables = 1 + int(random() % 4);
            QString word;
            for (int s = 0; s < syllables; ++s)
                word += QString::fromLatin1(pick(onsets)) + QString::fromLatin1(pick(vowels)) +
                        QString::fromLatin1(s + 1 == syllables ? pick(codas) : "");
            if (word.size() < 2 || seen.contains(word))
                continue;
            seen.insert(word);
            m_words.append(word);
        }
        double sum = 0;
        m_cumulative.reserve(m_words.size());
        for (int rank = 1; rank <= m_words.size(); ++rank) {
            sum += 1.0 / rank;
            m_cumulative.push_back(sum);
        }
        for (double& value : m_cumulative)
            value /= sum;
    }

    const QStringList& words() const { return m_words; }
    const QString& word(int rank) const { return m_words[rank]; }

    int drawRank(std::mt19937_64& random) const {
        const double u = std::uniform_real_distribution<double>(0, 1)(random);
        return int(std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u) - m_cumulative.begin());
    }

    // Text of about `characters` characters in lines of about eight words, with a number now and
    // then, the way recognised screen text reads.
    QString text(std::mt19937_64& random, int characters) const {
        QString text;
        text.reserve(characters + 16);
        int inLine = 0;
        while (text.size() < characters) {
            if (random() % 40 == 0)
                text += QString::number(random() % 100'000);
            else
                text += m_words[drawRank(random)];
            text += ++inLine % 8 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
        }
        text.truncate(characters);
        return text;
    }

    QString words(std::mt19937_64& random, int count) const {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list.append(m_words[drawRank(random)]);
        return list.join(QLatin1Char(' '));
    }

private:
    QStringList m_words;
    std::vector<double> m_cumulative;
};

} // namespace pastframe::bench
