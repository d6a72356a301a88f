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

struct AudioPipeline::Chunk {
    AudioChunkPayload payload;
    HistoryEpoch::Number epoch = 0;
};

AudioPipeline::AudioPipeline(std::unique_ptr<AudioCapturing> capturer, std::shared_ptr<AudioTranscribing> transcriber,
                             EngineWorkers& workers, HistoryEpoch epoch, Hooks hooks)
    : m_capturer(std::move(capturer)), m_transcriber(std::move(transcriber)), m_workers(workers),
      m_epoch(std::move(epoch)), m_hooks(std::move(hooks)) {
    m_inbox = std::make_shared<AudioChunkInbox>(
        this, [this](AudioChunkPayload payload, HistoryEpoch::Number epoch) { receive(std::move(payload), epoch); },
        m_chunksInFlight);
}

AudioPipeline::~AudioPipeline() {
    m_inbox->detach();
}

void AudioPipeline::start(AudioSources sources, const std::optional<QString>& microphoneDeviceUID) {
    m_sources = sources;
    m_microphoneDeviceUID = microphoneDeviceUID;
    startCapturers(Announcement::said);
}

void AudioPipeline::forgetHistory() {
    if (!m_capturer->isRunning())
        return;
    // The earlier run hands its partial chunks over as it stops, under the deleted history.
    m_capturer->stop();
    startCapturers(Announcement::quiet);
}

void AudioPipeline::startCapturers(Announcement announcement) {
    const quint64 generation = ++m_startGeneration;
    const AudioSources sources = m_sources;
    std::weak_ptr<AudioChunkInbox> inbox = m_inbox;
    // Everything this run records belongs to the history of now, however long its chunks take.
    AudioCapturing::ChunkHandler handler = [inbox, epoch = m_epoch.current()](AudioChunkPayload payload) {
        if (auto target = inbox.lock())
            target->deliver(std::move(payload), epoch);
    };
    const QVariantMap data{{QStringLiteral("system_audio"), sources.system},
                           {QStringLiteral("microphone"), sources.microphone}};
    try {
        m_capturer->start(sources, m_microphoneDeviceUID, kFlushSeconds, std::move(handler));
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
    if (announcement == Announcement::quiet) {
        qCDebug(AppLogger::capture()) << "Audio capture started again: what it held of the deleted history is dropped";
        m_hooks.started(sources);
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

void AudioPipeline::receive(AudioChunkPayload payload, HistoryEpoch::Number epoch) {
    qCDebug(AppLogger::capture(), "handleAudioChunk: received %s chunk (%fs)", qUtf8Printable(rawValue(payload.source)),
            payload.duration);
    auto chunk = std::make_shared<Chunk>(Chunk{std::move(payload), epoch});
    if (!m_epoch.isCurrent(epoch)) {
        discard(chunk);
        return;
    }
    m_workers.run<CaptureContext>(
        m_workers.capture(), [read = m_hooks.readContext] { return read(); },
        [this, chunk](WorkOutcome<CaptureContext> outcome) {
            // A context that could not be read is stored as none.
            admit(chunk, m_hooks.context(chunk->payload, outcome.value.value_or(CaptureContext::empty())));
        });
}

void AudioPipeline::admit(std::shared_ptr<Chunk> chunk, CaptureContext context) {
    if (!m_hooks.store() || !m_epoch.isCurrent(chunk->epoch)) {
        discard(chunk);
        return;
    }
    transcribe(std::move(chunk), std::move(context));
}

void AudioPipeline::discard(const std::shared_ptr<Chunk>& chunk) {
    if (!m_epoch.isCurrent(chunk->epoch))
        qCDebug(AppLogger::capture()) << "An audio chunk recorded before the history was deleted is dropped";
    m_chunksInFlight->fetch_sub(1);
    m_hooks.dropped();
}

void AudioPipeline::chunkDone() {
    m_chunksInFlight->fetch_sub(1);
}

void AudioPipeline::transcribe(std::shared_ptr<Chunk> chunk, CaptureContext context) {
    std::shared_ptr<AudioTranscribing> transcriber = m_transcriber;
    auto trace = std::make_shared<AsyncTrace>(QStringLiteral("audio chunk"), QStringLiteral("ostrel.audio.chunk"));
    trace->setData(QStringLiteral("duration_seconds"), chunk->payload.duration);
    trace->setData(QStringLiteral("source"), rawValue(chunk->payload.source));
    m_workers.run<QString>(
        m_workers.audio(),
        [transcriber, chunk, trace, history = m_epoch] {
            // Seconds of work for a chunk whose history was deleted while it waited: none.
            if (!history.isCurrent(chunk->epoch))
                return QString();
            return RemoteDiagnostics::traceSpan(
                trace->transaction(), QStringLiteral("ostrel.audio.transcribe"), QStringLiteral("transcribe"), [&] {
                    if (!transcriber)
                        return QString();
                    std::optional<QString> text = transcriber->transcribe(chunk->payload);
                    if (!text)
                        throw ChunkTranscriptionFailed();
                    return *text;
                });
        },
        [this, chunk, context, trace](WorkOutcome<QString> outcome) {
            const AudioChunkPayload& payload = chunk->payload;
            if (!m_epoch.isCurrent(chunk->epoch)) {
                qCDebug(AppLogger::capture()) << "An audio chunk recorded before the history was deleted is dropped";
                trace->finish(AsyncTrace::Result::succeeded);
                chunkDone();
                return;
            }
            if (outcome.error) {
                // A failed transcription is not an empty one: the chunk goes, and its trace says why.
                transcriptionFailed(outcome.error, payload.source);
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
            record.id = payload.id;
            record.capturedAt = payload.startedAt;
            record.duration = payload.duration;
            record.source = payload.source;
            record.context = context;
            record.transcript = transcript;
            chunk->payload.pcm = {};
            persist(std::move(record), addingSeconds(payload.startedAt, payload.duration * 0.5), chunk->epoch, trace);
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

void AudioPipeline::persist(PersistedAudioChunk record, Date midpoint, HistoryEpoch::Number epoch,
                            std::shared_ptr<AsyncTrace> trace) {
    std::shared_ptr<MemoryFrameStoring> store = m_hooks.store();
    if (!store) {
        trace->finish(AsyncTrace::Result::succeeded);
        chunkDone();
        return;
    }
    // Lookup and persistence in one job: the store orders them on its queue anyway. None comes
    // back when the history was deleted before the chunk could be stored.
    m_workers.run<std::optional<PersistedAudioChunk>>(
        m_workers.store(),
        [store, record, midpoint, epoch, history = m_epoch, trace]() mutable -> std::optional<PersistedAudioChunk> {
            if (!history.write(epoch, [&] { linkAndStore(*store, record, midpoint, *trace); }))
                return std::nullopt;
            return record;
        },
        [this, epoch, trace](WorkOutcome<std::optional<PersistedAudioChunk>> stored) {
            trace->finish(AsyncTrace::Result::succeeded);
            chunkDone();
            if (stored.error) {
                qCCritical(AppLogger::storage(), "Failed to persist audio chunk: %s",
                           qUtf8Printable(describeException(stored.error)));
                captureFailure(stored.error, Op::storageSaveAudio);
                if (m_hooks.storeFailed)
                    m_hooks.storeFailed(stored.error);
                return;
            }
            // Refused, or stored just before the deletion took it.
            if (!*stored.value || !m_epoch.isCurrent(epoch)) {
                qCDebug(AppLogger::capture()) << "An audio chunk recorded before the history was deleted is dropped";
                return;
            }
            const PersistedAudioChunk& chunk = **stored.value;
            m_hooks.stored(chunk);
            // The transcript and the application stay out of the log.
            qCInfo(AppLogger::capture(), "Stored %s transcript of %d characters (frame: %s)",
                   qUtf8Printable(rawValue(chunk.source)), int(chunk.transcript.size()),
                   chunk.frameID ? "linked" : "none");
        });
}

void AudioPipeline::linkAndStore(MemoryFrameStoring& store, PersistedAudioChunk& record, Date midpoint,
                                 AsyncTrace& trace) {
    std::optional<QUuid> frameID =
        RemoteDiagnostics::traceSpan(trace.transaction(), QStringLiteral("ostrel.audio.nearest_frame"),
                                     QStringLiteral("nearest frame"), [&]() -> std::optional<QUuid> {
                                         try {
                                             return store.nearestFrameID(midpoint, kNearestFrameWindowSeconds);
                                         } catch (const std::exception&) {
                                             return std::nullopt; // a failed lookup only costs the link
                                         }
                                     });
    // Said by the stored line ("frame: none") at the same time; a detail here.
    if (!frameID)
        qCDebug(AppLogger::capture()) << "handleAudioChunk: no nearby frame within 60s; storing chunk without FTS link";
    record.frameID = frameID;
    trace.setData(QStringLiteral("linked_frame"), frameID.has_value());
    RemoteDiagnostics::traceSpan(trace.transaction(), QStringLiteral("ostrel.audio.persist"), QStringLiteral("persist"),
                                 [&] { store.persistAudioChunk(record); });
}

} // namespace pastframe
