#include "timeline/model/TimelineSearchDedupe.h"

#include "timeline/model/TimelineCanonicalText.h"

#include <QStringList>
#include <utility>
#include <vector>

namespace pastframe {

namespace {

// The lines of a text with each one's white space collapsed, lower-cased and canonically
// composed; empty lines dropped.
QStringList foldedLines(const QString& text) {
    QStringList lines;
    const auto addLine = [&lines](const QString& line) {
        QString folded = line.simplified();
        if (!folded.isEmpty())
            lines.append(canonicallyComposed(folded.toLower()));
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029) {
            addLine(text.mid(start, i - start));
            start = i + 1;
        }
    }
    addLine(text.mid(start));
    return lines;
}

struct SearchDedupeEntry {
    const MemoryFrame* frame;
    QString textFingerprint;
    QStringList lines;
    // The bundle identifier, canonically composed, so equivalent spellings compare equal; absent
    // differs from every present one, the empty one included.
    std::optional<QString> application;
};

std::optional<QString> applicationKey(const MemoryFrame& frame) {
    if (!frame.context.appBundleIdentifier)
        return std::nullopt;
    return canonicallyComposed(*frame.context.appBundleIdentifier);
}

bool sameLetters(const QString& a, const QString& b) {
    const auto next = [](const QString& line, qsizetype& i) {
        while (i < line.size() && !line.at(i).isLetter())
            ++i;
    };
    qsizetype i = 0;
    qsizetype j = 0;
    for (;;) {
        next(a, i);
        next(b, j);
        if (i == a.size() || j == b.size())
            return i == a.size() && j == b.size();
        if (a.at(i++) != b.at(j++))
            return false;
    }
}

// Whether two texts are one screen's: the same lines in the same places, but for at most one line
// whose letters stayed while its digits, signs or spacing changed (a clock, a counter, a cursor).
// A line added, dropped or reworded, or the lines moved up by one (a terminal scrolling), is new
// text, however alike the pictures look.
bool showTheSameScreen(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size())
        return false;
    bool changed = false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i) == b.at(i))
            continue;
        if (changed || !sameLetters(a.at(i), b.at(i)))
            return false;
        changed = true;
    }
    return true;
}

} // namespace

QString searchTextFingerprint(const MemoryFrame& frame) {
    return foldedLines(frame.text).join(QLatin1Char(' '));
}

QList<MemoryFrame> dedupeSearchMatches(const QList<MemoryFrame>& frames) {
    if (frames.size() < 2)
        return frames;
    std::vector<SearchDedupeEntry> kept;
    kept.reserve(frames.size());
    for (const MemoryFrame& frame : frames) {
        QStringList lines = foldedLines(frame.text);
        QString fingerprint = lines.join(QLatin1Char(' '));
        SearchDedupeEntry candidate{&frame, std::move(fingerprint), std::move(lines), applicationKey(frame)};
        bool duplicate = false;
        for (const SearchDedupeEntry& entry : kept) {
            if (entry.application != candidate.application)
                continue;
            if ((!candidate.textFingerprint.isEmpty() && candidate.textFingerprint == entry.textFingerprint) ||
                (frame.signature.distance(entry.frame->signature) < kSearchDedupeSignatureBits &&
                 showTheSameScreen(candidate.lines, entry.lines))) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate)
            kept.push_back(std::move(candidate));
    }
    QList<MemoryFrame> result;
    result.reserve(qsizetype(kept.size()));
    for (const SearchDedupeEntry& entry : kept)
        result.append(*entry.frame);
    return result;
}

} // namespace pastframe
