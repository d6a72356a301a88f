#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace pastframe {

// The two searches the timeline runs, as the engine answers them: off the GUI thread, the handler
// called on the GUI thread with the results in the store's order, or with the failure's
// description (a failure is never an empty result).
class TimelineSearching {
public:
    using FrameHandler = std::function<void(QList<QUuid> ids, std::optional<QString> error)>;
    using AudioHandler = std::function<void(QList<PersistedAudioChunk> chunks, std::optional<QString> error)>;
    using FramesHandler = std::function<void(QList<MemoryFrame> frames, std::optional<QString> error)>;

    virtual ~TimelineSearching() = default;
    virtual void searchFrames(const QString& query, qint64 limit, FrameHandler handler) = 0;
    virtual void searchAudioTranscripts(const QString& query, qint64 limit, AudioHandler handler) = 0;
    // The stored frames among the ids, in their order: hits older than the frames the timeline
    // holds. Answered the same way as a search. A searcher without a store behind it finds none.
    virtual void loadFrames(const QList<QUuid>& ids, FramesHandler handler) {
        Q_UNUSED(ids);
        handler({}, std::nullopt);
    }
};

} // namespace pastframe
