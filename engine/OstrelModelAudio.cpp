// Audio start, chunk intake and the chunk pipeline.
#include "engine/AppLogger.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/OstrelModelWork.h"

#include <algorithm>

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

void OstrelModel::startAudioTask(bool system, bool microphone, std::optional<QString> microphoneDeviceUID) {
    const quint64 generation = ++m_audioStartGeneration;
    std::weak_ptr<ChunkInbox> inbox = m_chunkInbox;
    AudioCapturing::ChunkHandler handler = [inbox](AudioChunkPayload payload) {
        if (auto target = inbox.lock())
            target->deliver(std::move(payload));
    };
    const QVariantMap data{{QStringLiteral("system_audio"), system}, {QStringLiteral("microphone"), microphone}};
    try {
        m_audioCoordinator->start(system, microphone, microphoneDeviceUID, kAudioFlushSeconds, std::move(handler));
    } catch (const std::exception& error) {
        qCCritical(AppLogger::capture(), "Audio capture failed to start: %s", qUtf8Printable(describeError(error)));
        RemoteDiagnostics::captureFailure(error, Op::audioStart, std::nullopt, data);
        if (generation == m_audioStartGeneration)
            audioCaptureDidFail(error);
        return;
    }
    if (generation == m_audioStartGeneration)
        audioCaptureDidStart(system, microphone);
}

void OstrelModel::audioCaptureDidStart(bool system, bool microphone) {
    // A coordinator that started nothing records nothing: audio is not running then.
    if (!m_audioCoordinator->isRunning()) {
        qCInfo(AppLogger::capture()) << "Audio capture started no source";
        return;
    }
    setAudioRunningFlag(true);
    qCInfo(AppLogger::capture()) << "Audio capture running";
    RemoteDiagnostics::recordBreadcrumb(
        Op::audioStart, QStringLiteral("Audio capture started"), QStringLiteral("started"), Level::info,
        {{QStringLiteral("system_audio"), system}, {QStringLiteral("microphone"), microphone}});
}

void OstrelModel::audioCaptureDidFail(const std::exception& error) {
    setAudioRunningFlag(false);
    m_settings->setRecordAudioEnabled(false);
    setRunState(OstrelRunState::failed(describeError(error)));
}

void OstrelModel::handleAudioChunk(AudioChunkPayload payload) {
    qCDebug(AppLogger::capture(), "handleAudioChunk: received %s chunk (%fs)", qUtf8Printable(rawValue(payload.source)),
           payload.duration);
    CaptureContext context = m_contextTracker->currentContext();
    if (m_shouldSuppressCapture && m_shouldSuppressCapture(context)) {
        context = CaptureContext::empty();
        qCDebug(AppLogger::capture(), "handleAudioChunk: redacted %s app context due to privacy filter",
                qUtf8Printable(rawValue(payload.source)));
    }
    processAudioChunk(std::move(payload), std::move(context));
}

void OstrelModel::processAudioChunk(AudioChunkPayload payload, CaptureContext context) {
    if (m_storeClosed) {
        m_chunksInFlight->fetch_sub(1);
        emit workSettled();
        return;
    }
    std::shared_ptr<AudioTranscribing> transcriber = m_transcriber;
    auto chunk = std::make_shared<AudioChunkPayload>(std::move(payload));
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("audio chunk"), QStringLiteral("ostrel.audio.chunk"));
    trace->setData(QStringLiteral("duration_seconds"), chunk->duration);
    trace->setData(QStringLiteral("source"), rawValue(chunk->source));
    runOffThread<QString>(
        m_audioWorker,
        [transcriber, chunk, trace] {
            return RemoteDiagnostics::traceSpan(
                trace->transaction(), QStringLiteral("ostrel.audio.transcribe"), QStringLiteral("transcribe"),
                [&] { return transcriber ? transcriber->transcribe(*chunk) : QString(); });
        },
        [this, chunk, context, trace](WorkOutcome<QString> outcome) {
            const QString transcript = outcome.value ? outcome.value->trimmed() : QString();
            if (transcript.isEmpty()) {
                qCDebug(AppLogger::capture()) << "handleAudioChunk: empty transcript, skipping persistence";
                trace->setData(QStringLiteral("skipped_empty"), true);
                trace->finish(true);
                m_chunksInFlight->fetch_sub(1);
                return;
            }
            PersistedAudioChunk record;
            record.id = chunk->id;
            record.capturedAt = chunk->startedAt;
            record.duration = chunk->duration;
            record.source = chunk->source;
            record.context = context;
            record.transcript = transcript;
            const Date midpoint = addingSeconds(chunk->startedAt, chunk->duration * 0.5);
            chunk->pcm = {};

            std::shared_ptr<MemoryFrameStoring> store = m_frameStore;
            // Lookup and persistence in one job: the store orders them on its queue anyway.
            runOffThread<PersistedAudioChunk>(
                m_storeWorker,
                [store, record, midpoint, trace]() mutable {
                    std::optional<QUuid> frameID = RemoteDiagnostics::traceSpan(
                        trace->transaction(), QStringLiteral("ostrel.audio.nearest_frame"),
                        QStringLiteral("nearest frame"), [&]() -> std::optional<QUuid> {
                            try {
                                return store->nearestFrameID(midpoint, kNearestFrameWindowSeconds);
                            } catch (const std::exception&) {
                                return std::nullopt; // a failed lookup only costs the link
                            }
                        });
                    if (!frameID)
                        qCInfo(AppLogger::capture())
                            << "handleAudioChunk: no nearby frame within 60s; storing chunk without FTS link";
                    record.frameID = frameID;
                    trace->setData(QStringLiteral("linked_frame"), frameID.has_value());
                    RemoteDiagnostics::traceSpan(trace->transaction(), QStringLiteral("ostrel.audio.persist"),
                                                 QStringLiteral("persist"), [&] { store->persistAudioChunk(record); });
                    return record;
                },
                [this, trace](WorkOutcome<PersistedAudioChunk> stored) {
                    trace->finish(true);
                    m_chunksInFlight->fetch_sub(1);
                    if (stored.error) {
                        qCCritical(AppLogger::storage(), "Failed to persist audio chunk: %s",
                                   qUtf8Printable(describeException(stored.error)));
                        try {
                            std::rethrow_exception(stored.error);
                        } catch (const std::exception& error) {
                            RemoteDiagnostics::captureFailure(error, Op::storageSaveAudio);
                        } catch (...) {
                        }
                        return;
                    }
                    insertAudioChunk(*stored.value);
                    // The transcript and the application stay out of the log.
                    qCInfo(AppLogger::capture(), "Stored %s transcript of %d characters (frame: %s)",
                           qUtf8Printable(rawValue(stored.value->source)), int(stored.value->transcript.size()),
                           stored.value->frameID ? "linked" : "none");
                });
        });
}

void OstrelModel::insertAudioChunk(const PersistedAudioChunk& chunk) {
    QList<PersistedAudioChunk> chunks = m_audioChunks;
    chunks.removeIf([&](const PersistedAudioChunk& existing) { return existing.id == chunk.id; });
    chunks.prepend(chunk);
    std::stable_sort(chunks.begin(), chunks.end(), [](const PersistedAudioChunk& a, const PersistedAudioChunk& b) {
        return a.capturedAt > b.capturedAt;
    });
    publishAudioChunks(std::move(chunks));
}

} // namespace pastframe
