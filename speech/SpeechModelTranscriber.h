#pragma once

#include "engine/AudioTranscribing.h"
#include "speech/SpeechEngine.h"

#include <QString>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace pastframe {

class SpeechModelStorage;

// The program's speech-to-text service: one selected model variant, loaded in the background from
// the installed model file, used for every chunk until the variant changes.
//
// preload() and setVariant() belong on the thread that owns the model storage's settings (the GUI
// thread); transcribe() blocks and may be called from any thread, several at once. Transcriptions
// that share a loaded model run one after the other, because a loaded model holds decoder state.
//
// Each load runs on a thread of its own that the transcriber owns: going away, it asks every load
// to stop and waits for them, so that no load is left running while the program exits.
class SpeechModelTranscriber final : public AudioTranscribing {
public:
    // A model file loaded into the engine, with the variant it was loaded for.
    struct LoadedModel {
        QString variant;
        std::shared_ptr<LoadedSpeechModel> speechEngine;
        std::mutex transcriptionMutex;
    };

    static constexpr float kSilenceThreshold = 0.0005f;
    static constexpr float kTargetPeak = 0.95f;

    // `engine` and `storage` must outlive the transcriber; `engine` is shared with running loads.
    SpeechModelTranscriber(QString variant, std::shared_ptr<SpeechEngine> engine, const SpeechModelStorage& storage);
    // Asks the running loads to stop and waits for them to end.
    ~SpeechModelTranscriber() override;
    SpeechModelTranscriber(const SpeechModelTranscriber&) = delete;
    SpeechModelTranscriber& operator=(const SpeechModelTranscriber&) = delete;

    // Starts loading the current variant's installed model in the background; returns at once. A
    // variant that is not installed leaves the transcriber without a model. An earlier load runs on,
    // but only the newest load of the current variant may store its model.
    void preload();
    // Serves another variant (or the same one afresh): drops the loaded model and asks a running load
    // to stop. Starts no load; follow it with preload().
    void setVariant(const QString& variant);
    QString variant() const;

    // The loaded model; else the result of the running load, waited for; else none. Never starts a load.
    std::shared_ptr<LoadedModel> currentModel() const;

    std::optional<QString> transcribe(const AudioChunkPayload& chunk) override;
    // A model is loaded, or a load that may yield one is running.
    bool isModelAvailable() const override;

    static float rootMeanSquare(const std::vector<float>& samples);
    // Scales samples whose peak is below kTargetPeak up to it; returns the peak before scaling.
    static float normalizePeak(std::vector<float>& samples);
    // Removes (remarks), [remarks], *remarks* and musical-note runs, and collapses white space.
    static QString stripNonSpeechAnnotations(const QString& text);
    // The decoding options for a chunk decoded with a model of the variant.
    static SpeechDecodingOptions decodingOptions(const QString& variant);

private:
    using LoadResult = std::shared_ptr<LoadedModel>;
    struct State {
        QString variant;
        LoadResult loadedModel;
        std::shared_future<LoadResult> loadTask;
        std::stop_source loadStop;
        quint64 loadGeneration = 0;
        // A model that failed to load fails every chunk after it, every few seconds: that it is
        // unavailable is said once per load.
        bool unavailableSaid = false;
    };
    struct Shared {
        mutable std::mutex mutex;
        State state;
    };
    // A load's thread, the result it sets just before it ends, and how to ask it to stop.
    struct LoadThread {
        std::thread thread;
        std::shared_future<LoadResult> result;
        std::stop_source stop;
    };

    // Joins the load threads that have ended.
    void joinEndedLoads();
    static LoadResult runLoad(std::weak_ptr<Shared> shared, std::shared_ptr<SpeechEngine> engine, QString variant,
                              QString modelFile, quint64 generation, std::stop_token stop);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<SpeechEngine> m_engine;
    const SpeechModelStorage& m_storage;
    // Touched only on the owner's thread (preload() and the destructor).
    std::vector<LoadThread> m_loads;
};

} // namespace pastframe
