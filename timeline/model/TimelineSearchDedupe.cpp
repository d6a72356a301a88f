#include "timeline/model/TimelineSearchDedupe.h"

#include "timeline/model/TimelineGraphemes.h"

#include <vector>

namespace pastframe {

namespace {

struct SearchDedupeEntry {
    const MemoryFrame* frame;
    QString textFingerprint;
};

// Absent differs from any present identifier, the empty one included; present ones compare as
// canonically equivalent text.
bool sameApplication(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return *a == *b || a->normalized(QString::NormalizationForm_C) == b->normalized(QString::NormalizationForm_C);
}

} // namespace

QString searchTextFingerprint(const MemoryFrame& frame) {
    const QString lowered = frame.text.toLower();
    QString joined;
    joined.reserve(lowered.size());
    bool pendingSpace = false;
    for (const QChar c : lowered) {
        if (c.isSpace()) {
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace)
            joined.append(QLatin1Char(' '));
        pendingSpace = false;
        joined.append(c);
    }
    return leftGraphemes(joined.normalized(QString::NormalizationForm_C), kSearchTextFingerprintLength);
}

QList<MemoryFrame> dedupeSearchMatches(const QList<MemoryFrame>& frames) {
    if (frames.size() < 2)
        return frames;
    std::vector<SearchDedupeEntry> kept;
    kept.reserve(frames.size());
    for (const MemoryFrame& frame : frames) {
        QString fingerprint = searchTextFingerprint(frame);
        bool duplicate = false;
        for (const SearchDedupeEntry& entry : kept) {
            if (!sameApplication(entry.frame->context.appBundleIdentifier, frame.context.appBundleIdentifier))
                continue;
            if ((!fingerprint.isEmpty() && fingerprint == entry.textFingerprint) ||
                frame.signature.distance(entry.frame->signature) < kSearchDedupeSignatureBits) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate)
            kept.push_back({&frame, std::move(fingerprint)});
    }
    QList<MemoryFrame> result;
    result.reserve(qsizetype(kept.size()));
    for (const SearchDedupeEntry& entry : kept)
        result.append(*entry.frame);
    return result;
}

} // namespace pastframe
