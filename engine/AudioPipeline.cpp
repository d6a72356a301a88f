#include "engine/AudioPipeline.h"

#include "engine/OstrelModelDiagnostics.h"
#include "engine/base/AppLogger.h"

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

namespace {

// Thrown inside the transcription span for a chunk the transcriber failed on, so that the span and
// the chunk's trace end as failures; the transcriber has logged and reported the failure itself.
class ChunkTranscriptionFailed final : public std::exception {
public:
    const char* what() const noexcept override { return "the chunk could not be transcribed"; }
};

} // namespace

AudioPipeline::AudioPipeline(std::unique_ptr<AudioCapturing> capturer, std::shared_ptr<AudioTranscribing> transcriber,
                             EngineWorkers& workers, Hooks hooks)
    : m_capturer(std::move(capturer)), m_transcriber(std::move(transcriber)), m_workers(workers),
      m_hooks(std::move(hooks)) {
    m_inbox = std::make_shared<AudioChunkInbox>(
        this, [this](AudioChunkPayload payload) { receive(std::move(payload)); }, m_chunksInFlight);
}

AudioPipeline::~AudioPipeline() {
    m_inbox->detach();
}

void AudioPipeline::start(AudioSources sources, const std::optional<QString>& microphoneDeviceUID) {
    const quint64 generation = ++m_startGeneration;
    std::weak_ptr<AudioChunkInbox> inbox = m_inbox;
    AudioCapturing::ChunkHandler handler = [inbox](AudioChunkPayload payload) {
        if (auto target = inbox.lock())
            target->deliver(std::move(payload));
    };
    const QVariantMap data{{QStringLiteral("system_audio"), sources.system},
                           {QStringLiteral("microphone"), sources.microphone}};
    try {
        m_capturer->start(sources, microphoneDeviceUID, kFlushSeconds, std::move(handler));
    } catch (const std::exception& error) {
        qCCritical(AppLogger::capture(), "Audio capture failed to start: %s", qUtf8Printable(describeError(error)));
        RemoteDiagnostics::captureFailure(error, Op::audioStart, std::nullopt, data);
        if (generation == m_startGeneration)
            m_hooks.failed(error);
        return;
    }
    if (generation != m_startGeneration)
        return;
    // A capturer that started nothing records nothing: audio is not running then.
    if (!m_capturer->isRunning()) {
        qCInfo(AppLogger::capture()) << "Audio capture started no source";
        return;
    }
    qCInfo(AppLogger::capture(), "Audio capture running (system audio: %s, microphone: %s)",
           sources.system ? "on" : "off", sources.microphone ? "on" : "off");
    RemoteDiagnostics::recordBreadcrumb(Op::audioStart, QStringLiteral("Audio capture started"),
                                        QStringLiteral("started"), Level::info, data);
    m_hooks.started(sources);
}

void AudioPipeline::stop() {
    ++m_startGeneration;
    m_capturer->stop();
}

void AudioPipeline::receive(AudioChunkPayload payload) {
    qCDebug(AppLogger::capture(), "handleAudioChunk: received %s chunk (%fs)", qUtf8Printable(rawValue(payload.source)),
            payload.duration);
    auto chunk = std::make_shared<AudioChunkPayload>(std::move(payload));
    m_workers.run<CaptureContext>(
        m_workers.capture(), [read = m_hooks.readContext] { return read(); },
        [this, chunk](WorkOutcome<CaptureContext> outcome) {
            // A context that could not be read is stored as none.
            admit(chunk, m_hooks.context(*chunk, outcome.value.value_or(CaptureContext::empty())));
        });
}

void AudioPipeline::admit(std::shared_ptr<AudioChunkPayload> chunk, CaptureContext context) {
    if (!m_hooks.store()) {
        m_chunksInFlight->fetch_sub(1);
        m_hooks.dropped();
        return;
    }
    transcribe(std::move(chunk), std::move(context));
}

void AudioPipeline::chunkDone() {
    m_chunksInFlight->fetch_sub(1);
}

void AudioPipeline::transcribe(std::shared_ptr<AudioChunkPayload> chunk, CaptureContext context) {
    std::shared_ptr<AudioTranscribing> transcriber = m_transcriber;
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("audio chunk"), QStringLiteral("ostrel.audio.chunk"));
    trace->setData(QStringLiteral("duration_seconds"), chunk->duration);
    trace->setData(QStringLiteral("source"), rawValue(chunk->source));
    m_workers.run<QString>(
        m_workers.audio(),
        [transcriber, chunk, trace] {
            return RemoteDiagnostics::traceSpan(trace->transaction(), QStringLiteral("ostrel.audio.transcribe"),
                                                QStringLiteral("transcribe"), [&] {
                                                    if (!transcriber)
                                                        return QString();
                                                    std::optional<QString> text = transcriber->transcribe(*chunk);
                                                    if (!text)
                                                        throw ChunkTranscriptionFailed();
                                                    return *text;
                                                });
        },
        [this, chunk, context, trace](WorkOutcome<QString> outcome) {
            if (outcome.error) {
                // A failed transcription is not an empty one: the chunk goes, and its trace says why.
                transcriptionFailed(outcome.error, chunk->source);
                trace->setData(QStringLiteral("decoding_failed"), true);
                trace->finish(AsyncTrace::Result::failed);
                chunkDone();
                return;
            }
            const QString transcript = outcome.value->trimmed();
            if (transcript.isEmpty()) {
                qCDebug(AppLogger::capture()) << "handleAudioChunk: empty transcript, skipping persistence";
                trace->setData(QStringLiteral("skipped_empty"), true);
                trace->finish(AsyncTrace::Result::succeeded);
                chunkDone();
                return;
            }
            PersistedAudioChunk record;
            record.id = chunk->id;
            record.capturedAt = chunk->startedAt;
            record.duration = chunk->duration;
            record.source = chunk->source;
            record.context = context;
            record.transcript = transcript;
            chunk->pcm = {};
            persist(std::move(record), addingSeconds(chunk->startedAt, chunk->duration * 0.5), trace);
        });
}

void AudioPipeline::transcriptionFailed(std::exception_ptr error, AudioSource source) {
    const bool reported = withException(
        error,
        [](const std::exception& caught) { return dynamic_cast<const ChunkTranscriptionFailed*>(&caught) != nullptr; },
        [] { return false; });
    if (reported) {
        qCDebug(AppLogger::capture(), "handleAudioChunk: %s chunk not transcribed, dropping it",
                qUtf8Printable(rawValue(source)));
        return;
    }
    // A transcriber that broke its promise not to throw: its failure is reported here instead.
    qCCritical(AppLogger::capture(), "Transcribing a %s chunk failed: %s", qUtf8Printable(rawValue(source)),
               qUtf8Printable(describeException(error)));
    captureFailure(error, Op::audioTranscribe);
}

void AudioPipeline::persist(PersistedAudioChunk record, Date midpoint, std::shared_ptr<AsyncTrace> trace) {
    std::shared_ptr<MemoryFrameStoring> store = m_hooks.store();
    if (!store) {
        trace->finish(AsyncTrace::Result::succeeded);
        chunkDone();
        return;
    }
    // Lookup and persistence in one job: the store orders them on its queue anyway.
    m_workers.run<PersistedAudioChunk>(
        m_workers.store(),
        [store, record, midpoint, trace]() mutable {
            std::optional<QUuid> frameID =
                RemoteDiagnostics::traceSpan(trace->transaction(), QStringLiteral("ostrel.audio.nearest_frame"),
                                             QStringLiteral("nearest frame"), [&]() -> std::optional<QUuid> {
                                                 try {
                                                     return store->nearestFrameID(midpoint, kNearestFrameWindowSeconds);
                                                 } catch (const std::exception&) {
                                                     return std::nullopt; // a failed lookup only costs the link
                                                 }
                                             });
            // Said by the stored line ("frame: none") at the same time; a detail here.
            if (!frameID)
                qCDebug(AppLogger::capture())
                    << "handleAudioChunk: no nearby frame within 60s; storing chunk without FTS link";
            record.frameID = frameID;
            trace->setData(QStringLiteral("linked_frame"), frameID.has_value());
            RemoteDiagnostics::traceSpan(trace->transaction(), QStringLiteral("ostrel.audio.persist"),
                                         QStringLiteral("persist"), [&] { store->persistAudioChunk(record); });
            return record;
        },
        [this, trace](WorkOutcome<PersistedAudioChunk> stored) {
            trace->finish(AsyncTrace::Result::succeeded);
            chunkDone();
            if (stored.error) {
                qCCritical(AppLogger::storage(), "Failed to persist audio chunk: %s",
                           qUtf8Printable(describeException(stored.error)));
                captureFailure(stored.error, Op::storageSaveAudio);
                return;
            }
            m_hooks.stored(*stored.value);
            // The transcript and the application stay out of the log.
            qCInfo(AppLogger::capture(), "Stored %s transcript of %d characters (frame: %s)",
                   qUtf8Printable(rawValue(stored.value->source)), int(stored.value->transcript.size()),
                   stored.value->frameID ? "linked" : "none");
        });
}

} // namespace pastframe
