#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace pastframe {

// Which frames the timeline shows: never the program's own windows nor the screen locker.
struct TimelineFrameExclusions {
    // The program's own application identifier; without one no frame counts as the program's.
    std::optional<QString> ownBundleIdentifier;
    QSet<QString> lockScreenBundleIdentifiers;
    // Classes the program's windows carried before they carried its identifier (Qt names a
    // window's class after the application name): frames stored then under one are its own too.
    QSet<QString> formerOwnBundleIdentifiers = {};
};

// The frames the timeline shows, oldest first; frames captured at the same moment keep their
// order. Frames without an application identifier stay.
QList<MemoryFrame> displayableFrames(const QList<MemoryFrame>& frames, const TimelineFrameExclusions& exclusions);

// The application identifiers that occur among the frames (an empty one included), for loading
// their icons and colours.
QSet<QString> bundleIdentifiers(const QList<MemoryFrame>& frames);

// The key that ties a result to its application filter: "bundle:" + the identifier when there
// is a non-empty one, else "name:" + the application's name ("Unknown" when it has none).
QString timelineApplicationKey(const MemoryFrame& frame);
QString timelineApplicationKey(const PersistedAudioChunk& chunk);

} // namespace pastframe
