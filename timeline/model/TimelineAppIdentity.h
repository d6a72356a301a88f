#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/model/TimelineCanonicalText.h"

#include <QHashFunctions>
#include <QString>
#include <optional>

namespace pastframe {

// The name a frame's application goes by: the context's application name, else the frame's
// display name, else "Unknown" (each only when not empty).
inline QString timelineAppName(const MemoryFrame& frame) {
    if (frame.context.appName && !frame.context.appName->isEmpty())
        return *frame.context.appName;
    if (!frame.displayName.isEmpty())
        return frame.displayName;
    return QStringLiteral("Unknown");
}

// What tells two frames' applications apart: the name and the bundle identifier as recorded (an
// empty identifier differs from an absent one). Both are kept canonically composed, so names
// that are the same text in different Unicode forms are one application.
struct TimelineAppIdentity {
    QString name;
    std::optional<QString> bundleIdentifier;

    static TimelineAppIdentity of(const MemoryFrame& frame) {
        TimelineAppIdentity identity{canonicallyComposed(timelineAppName(frame)), std::nullopt};
        if (frame.context.appBundleIdentifier)
            identity.bundleIdentifier = canonicallyComposed(*frame.context.appBundleIdentifier);
        return identity;
    }

    friend bool operator==(const TimelineAppIdentity&, const TimelineAppIdentity&) = default;
    friend size_t qHash(const TimelineAppIdentity& identity, size_t seed = 0) {
        return qHashMulti(seed, identity.name, identity.bundleIdentifier.has_value(),
                          identity.bundleIdentifier.value_or(QString()));
    }
};

} // namespace pastframe
