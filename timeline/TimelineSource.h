#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "timeline/TimelineSearching.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

namespace pastframe {

// What the timeline window reads of the engine: its published lists, the two searches and the
// full stored picture of a frame.
class TimelineSource : public QObject, public TimelineSearching {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<MemoryFrame> frames() const = 0; // newest first
    virtual QList<PersistedAudioChunk> audioChunks() const = 0;
    virtual void loadFullImage(const QUuid& frameID, std::function<void(QByteArray jpeg)> done) = 0;

signals:
    void framesChanged();
    void audioChunksChanged();
};

} // namespace pastframe
