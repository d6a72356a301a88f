#pragma once

#include "engine/AudioCapturing.h"
#include "engine/AudioChunkInbox.h"
#include "engine/AudioTranscribing.h"
#include "engine/CaptureContext.h"
#include "engine/EngineWorkers.h"
#include "engine/HistoryEpoch.h"
#include "engine/MemoryFrameStoring.h"
#include "engine/PersistedAudioChunk.h"

#include <QObject>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

// The audio side of recording: starts and stops the capturers, takes their chunks in from any
// thread, transcribes each on the audio worker, links it to the nearest stored frame and stores
// it. A chunk belongs to the history current when its capturers started (HistoryEpoch): one of a
// history deleted meanwhile is never stored. What the user sees (running flags, run state, the
// published chunks) stays with the owner, which learns of each step through `Hooks`; everything
// runs on the owner's thread.
class AudioPipeline final : public QObject {
public:
    static constexpr double kFlushSeconds = 10.0;
    static constexpr double kNearestFrameWindowSeconds = 60.0;

    struct Hooks {
        // The window in front; runs on the capture worker, where every read of it runs.
        std::function<CaptureContext()> readContext;
        // The window context a chunk is stored with: the one read, cleared where the privacy filter
        // says so.
        std::function<CaptureContext(const AudioChunkPayload& chunk, CaptureContext read)> context;
        // The store to write to; none once it is closed.
        std::function<std::shared_ptr<MemoryFrameStoring>()> store;
        // The capturers started (at least one source records) or failed to.
        std::function<void(AudioSources sources)> started;
        std::function<void(const std::exception& error)> failed;
        // A chunk with a transcript is in the store, or the store refused it (the chunk is lost).
        std::function<void(const PersistedAudioChunk& chunk)> stored;
        std::function<void(std::exception_ptr error)> storeFailed;
        // A chunk was dropped without a worker job, so no job's end reports it.
        std::function<void()> dropped;
    };

    AudioPipeline(std::unique_ptr<AudioCapturing> capturer, std::shared_ptr<AudioTranscribing> transcriber,
                  EngineWorkers& workers, HistoryEpoch epoch, Hooks hooks);
    ~AudioPipeline() override;

    void start(AudioSources sources, const std::optional<QString>& microphoneDeviceUID);
    // Stops the capturers; a start still on its way reports nothing any more.
    void stop();
    // The history was deleted (a new HistoryEpoch began): what the capturers gathered toward
    // their next chunks was recorded before, so running capturers start again, and what the
    // earlier run still hands over goes with the deleted history.
    void forgetHistory();
    bool isCapturing() const { return m_capturer->isRunning(); }
    // Chunks handed over whose processing has not ended.
    int chunksInFlight() const { return m_chunksInFlight->load(); }

    AudioTranscribing* transcriber() const { return m_transcriber.get(); }

private:
    struct Chunk;
    // Whether a start is the user's (said in the log) or the capturers starting again.
    enum class Announcement { said, quiet };
    void startCapturers(Announcement announcement);
    void receive(AudioChunkPayload payload, HistoryEpoch::Number epoch);
    void admit(std::shared_ptr<Chunk> chunk, CaptureContext context);
    void transcribe(std::shared_ptr<Chunk> chunk, CaptureContext context);
    // A chunk of a deleted history, dropped before it was stored.
    void discard(const std::shared_ptr<Chunk>& chunk);
    // Drops a chunk whose transcription failed; reports the failure when the transcriber did not.
    void transcriptionFailed(std::exception_ptr error, AudioSource source);
    void persist(PersistedAudioChunk record, Date midpoint, HistoryEpoch::Number epoch,
                 std::shared_ptr<class AsyncTrace> trace);
    // On the store's worker: links the chunk to the frame nearest its midpoint and stores it.
    static void linkAndStore(MemoryFrameStoring& store, PersistedAudioChunk& record, Date midpoint,
                             class AsyncTrace& trace);
    void chunkDone();

    std::shared_ptr<AudioCapturing> m_capturer;
    std::shared_ptr<AudioTranscribing> m_transcriber;
    EngineWorkers& m_workers;
    HistoryEpoch m_epoch;
    Hooks m_hooks;
    std::shared_ptr<std::atomic<int>> m_chunksInFlight = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<AudioChunkInbox> m_inbox;
    quint64 m_startGeneration = 0;
    // What the last start asked for, for starting again.
    AudioSources m_sources;
    std::optional<QString> m_microphoneDeviceUID;
};

} // namespace pastframe
