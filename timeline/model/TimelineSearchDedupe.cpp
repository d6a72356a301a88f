#include "timeline/model/TimelineSearchDedupe.h"

#include "timeline/model/TimelineCanonicalText.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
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
    // The hashes of its folded lines, sorted, to tell how many lines two texts differ in.
    std::vector<size_t> lineHashes;
    // The bundle identifier, canonically composed, so equivalent spellings compare equal; absent
    // differs from every present one, the empty one included.
    std::optional<QString> application;
};

std::optional<QString> applicationKey(const MemoryFrame& frame) {
    if (!frame.context.appBundleIdentifier)
        return std::nullopt;
    return canonicallyComposed(*frame.context.appBundleIdentifier);
}

// Whether at most one line of each sorted list is missing from the other.
bool differInAtMostOneLineEachWay(const std::vector<size_t>& a, const std::vector<size_t>& b) {
    const size_t sizeGap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (sizeGap > 1)
        return false;
    int onlyInA = 0;
    int onlyInB = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j])) {
            ++onlyInA;
            ++i;
        } else if (i == a.size() || b[j] < a[i]) {
            ++onlyInB;
            ++j;
        } else {
            ++i;
            ++j;
        }
        if (onlyInA > 1 || onlyInB > 1)
            return false;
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
        const QStringList lines = foldedLines(frame.text);
        SearchDedupeEntry candidate{&frame, lines.join(QLatin1Char(' ')), {}, applicationKey(frame)};
        candidate.lineHashes.reserve(lines.size());
        for (const QString& line : lines)
            candidate.lineHashes.push_back(qHash(line));
        std::sort(candidate.lineHashes.begin(), candidate.lineHashes.end());
        bool duplicate = false;
        for (const SearchDedupeEntry& entry : kept) {
            if (entry.application != candidate.application)
                continue;
            if ((!candidate.textFingerprint.isEmpty() && candidate.textFingerprint == entry.textFingerprint) ||
                (frame.signature.distance(entry.frame->signature) < kSearchDedupeSignatureBits &&
                 differInAtMostOneLineEachWay(candidate.lineHashes, entry.lineHashes))) {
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
