#pragma once

#include "timeline/TimelineSource.h"

#include <QPointer>

namespace pastframe {

class OstrelModel;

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
