#include "timeline/model/TimelineSearchDedupe.h"

#include "timeline/model/TimelineCanonicalText.h"
#include "timeline/model/TimelineGraphemes.h"

#include <algorithm>
#include <vector>

namespace pastframe {

namespace {

struct SearchDedupeEntry {
    const MemoryFrame* frame;
    QString textFingerprint;
    // The bundle identifier, canonically composed, so equivalent spellings compare equal; absent
    // differs from every present one, the empty one included.
    std::optional<QString> application;
};

std::optional<QString> applicationKey(const MemoryFrame& frame) {
    if (!frame.context.appBundleIdentifier)
        return std::nullopt;
    return canonicallyComposed(*frame.context.appBundleIdentifier);
}

} // namespace

namespace {

// The text with white-space runs as single spaces and none at either end; stops once `limit`
// units are collected (0: no limit). Sets `complete` when the whole text was used.
QString collapseWhiteSpace(const QString& text, qsizetype limit, bool* complete) {
    QString joined;
    joined.reserve(limit > 0 ? std::min(limit + 1, text.size()) : text.size());
    bool pendingSpace = false;
    *complete = true;
    for (const QChar c : text) {
        if (c.isSpace()) {
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (limit > 0 && joined.size() >= limit) {
            *complete = false;
            break;
        }
        if (pendingSpace)
            joined.append(QLatin1Char(' '));
        pendingSpace = false;
        joined.append(c);
    }
    return joined;
}

} // namespace

QString searchTextFingerprint(const MemoryFrame& frame) {
    // Only the start of a long text can reach the fingerprint: work on a prefix with room to spare
    // and fall back to the whole text when its characters turn out to be long ones.
    constexpr qsizetype kPrefix = 2 * kSearchTextFingerprintLength + 64;
    bool complete = false;
    QString prefix = canonicallyComposed(collapseWhiteSpace(frame.text, kPrefix, &complete).toLower());
    QString fingerprint = leftGraphemes(prefix, kSearchTextFingerprintLength);
    if (complete || fingerprint.size() < prefix.size())
        return fingerprint;
    prefix = canonicallyComposed(collapseWhiteSpace(frame.text, 0, &complete).toLower());
    return leftGraphemes(prefix, kSearchTextFingerprintLength);
}

QList<MemoryFrame> dedupeSearchMatches(const QList<MemoryFrame>& frames) {
    if (frames.size() < 2)
        return frames;
    std::vector<SearchDedupeEntry> kept;
    kept.reserve(frames.size());
    for (const MemoryFrame& frame : frames) {
        QString fingerprint = searchTextFingerprint(frame);
        std::optional<QString> application = applicationKey(frame);
        bool duplicate = false;
        for (const SearchDedupeEntry& entry : kept) {
            if (entry.application != application)
                continue;
            if ((!fingerprint.isEmpty() && fingerprint == entry.textFingerprint) ||
                frame.signature.distance(entry.frame->signature) < kSearchDedupeSignatureBits) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate)
            kept.push_back({&frame, std::move(fingerprint), std::move(application)});
    }
    QList<MemoryFrame> result;
    result.reserve(qsizetype(kept.size()));
    for (const SearchDedupeEntry& entry : kept)
        result.append(*entry.frame);
    return result;
}

} // namespace pastframe
