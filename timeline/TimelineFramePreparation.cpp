#include "timeline/TimelineFramePreparation.h"

#include "timeline/model/TimelineAppIdentity.h"
#include "timeline/model/TimelineCanonicalText.h"

#include <algorithm>

namespace pastframe {

namespace {

bool isPresent(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

} // namespace

QList<MemoryFrame> displayableFrames(const QList<MemoryFrame>& frames, const TimelineFrameExclusions& exclusions) {
    QList<MemoryFrame> kept;
    kept.reserve(frames.size());
    for (const MemoryFrame& frame : frames) {
        const std::optional<QString>& identifier = frame.context.appBundleIdentifier;
        // Compared only when both are known: a build without its own identifier must not take
        // every frame without one for its own.
        if (identifier && exclusions.ownBundleIdentifier && *identifier == *exclusions.ownBundleIdentifier)
            continue;
        if (identifier && (exclusions.lockScreenBundleIdentifiers.contains(*identifier) ||
                           exclusions.formerOwnBundleIdentifiers.contains(*identifier)))
            continue;
        kept.append(frame);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MemoryFrame& a, const MemoryFrame& b) { return a.capturedAt < b.capturedAt; });
    return kept;
}

QSet<QString> bundleIdentifiers(const QList<MemoryFrame>& frames) {
    QSet<QString> identifiers;
    for (const MemoryFrame& frame : frames)
        if (frame.context.appBundleIdentifier)
            identifiers.insert(*frame.context.appBundleIdentifier);
    return identifiers;
}

QString timelineApplicationKey(const MemoryFrame& frame) {
    // Spelled exactly as the filter chips spell their ids, so a chosen chip finds its results.
    if (isPresent(frame.context.appBundleIdentifier))
        return QStringLiteral("bundle:") + canonicallyComposed(*frame.context.appBundleIdentifier);
    return QStringLiteral("name:") + canonicallyComposed(timelineAppName(frame));
}

QString timelineApplicationKey(const PersistedAudioChunk& chunk) {
    if (isPresent(chunk.context.appBundleIdentifier))
        return QStringLiteral("bundle:") + canonicallyComposed(*chunk.context.appBundleIdentifier);
    if (isPresent(chunk.context.appName))
        return QStringLiteral("name:") + canonicallyComposed(*chunk.context.appName);
    return QStringLiteral("name:Unknown");
}

} // namespace pastframe
