#include "app/OstrelTimelineSource.h"

#include "engine/OstrelModel.h"

namespace pastframe {

OstrelTimelineSource::OstrelTimelineSource(OstrelModel& model, QObject* parent)
    : TimelineSource(parent), m_model(&model) {
    connect(&model, &OstrelModel::framesChanged, this, &TimelineSource::framesChanged);
    connect(&model, &OstrelModel::audioChunksChanged, this, &TimelineSource::audioChunksChanged);
}

QList<MemoryFrame> OstrelTimelineSource::frames() const {
    return m_model ? m_model->frames() : QList<MemoryFrame>();
}

QList<PersistedAudioChunk> OstrelTimelineSource::audioChunks() const {
    return m_model ? m_model->audioChunks() : QList<PersistedAudioChunk>();
}

void OstrelTimelineSource::loadFullImage(const QUuid& frameID, std::function<void(QByteArray jpeg)> done) {
    if (!m_model) {
        done({});
        return;
    }
    m_model->loadThumbnail(frameID, std::move(done));
}

void OstrelTimelineSource::searchFrames(const QString& query, qint64 limit, FrameHandler handler) {
    if (!m_model) {
        handler({}, QStringLiteral("The recording engine has stopped"));
        return;
    }
    m_model->searchFrames(query, limit, std::move(handler));
}

void OstrelTimelineSource::searchAudioTranscripts(const QString& query, qint64 limit, AudioHandler handler) {
    if (!m_model) {
        handler({}, QStringLiteral("The recording engine has stopped"));
        return;
    }
    m_model->searchAudioTranscripts(query, limit, std::move(handler));
}

void OstrelTimelineSource::loadFrames(const QList<QUuid>& ids, FramesHandler handler) {
    if (!m_model) {
        handler({}, QStringLiteral("The recording engine has stopped"));
        return;
    }
    m_model->loadFrames(ids, std::move(handler));
}

} // namespace pastframe
