#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace pastframe {

// A jump to one frame. Requests are told apart by id alone, so two requests for the same frame
// both move the strip.
struct TimelineSeekRequest {
    QUuid id;
    QUuid frameID;
};

// A step by a number of frames: +1 is one frame newer, -1 one frame older.
struct TimelineSeekRelativeRequest {
    QUuid id;
    int delta = 0;
};

// What the timeline window hands the strip on every update of its state.
struct TimelineStripInput {
    QList<MemoryFrame> frames; // oldest first
    QList<PersistedAudioChunk> audioChunks;
    qint64 resetToken = 0;
    std::optional<TimelineSeekRequest> seekRequest;
    std::optional<TimelineSeekRelativeRequest> relativeSeekRequest;
    std::optional<QUuid> focusedTranscriptID;
    std::optional<QString> highlightQuery;
};

} // namespace pastframe
