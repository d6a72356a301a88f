#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "timeline/TimelineSearching.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

namespace pastframe {

class OstrelModel;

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

// The timeline's view of the one recording engine.
class OstrelTimelineSource final : public TimelineSource {
    Q_OBJECT
public:
    explicit OstrelTimelineSource(OstrelModel& model, QObject* parent = nullptr);

    QList<MemoryFrame> frames() const override;
    QList<PersistedAudioChunk> audioChunks() const override;
    void loadFullImage(const QUuid& frameID, std::function<void(QByteArray jpeg)> done) override;
    void searchFrames(const QString& query, qint64 limit, FrameHandler handler) override;
    void searchAudioTranscripts(const QString& query, qint64 limit, AudioHandler handler) override;
    void loadFrames(const QList<QUuid>& ids, FramesHandler handler) override;

private:
    QPointer<OstrelModel> m_model;
};

} // namespace pastframe
