#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pastframe {

// What the transcriber asks of the speech engine for one chunk. The temperatures follow the usual
// Whisper fallback: decode at `temperature`, and while a result fails the compression-ratio or
// log-probability test, decode again at temperature + k * increment, up to `temperatureFallbackCount`
// more times.
struct SpeechDecodingOptions {
    // "en" for English-only models; empty lets the engine detect the language.
    std::optional<QString> language;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224; // tokens per window
    int topK = 5;
    bool withoutTimestamps = true;
    bool skipSpecialTokens = true;
    bool suppressBlank = false;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.85f;
};

// One decoded stretch of the chunk.
struct SpeechTranscriptionResult {
    QString text;
    float noSpeechProbability = 0.0f;
    // The language the engine decoded in ("en", "de", ...).
    QString language;
};

// A model file loaded into the engine. Not safe for overlapping transcriptions: the transcriber
// runs one at a time per model.
class LoadedSpeechModel {
public:
    virtual ~LoadedSpeechModel() = default;
    // 16 kHz mono samples in, results in order. Throws SpeechEngineError (or any std::exception).
    virtual std::vector<SpeechTranscriptionResult> transcribe(const std::vector<float>& samples,
                                                              const SpeechDecodingOptions& options) = 0;
    // Asks a running transcription to stop early; it then throws SpeechEngineError::cancelled.
    // Safe from any thread.
    virtual void cancel() = 0;
};

// The on-device speech engine: turns a ggml model file into a loaded model.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Loads (and warms up) the model file. Blocks for seconds; runs off the GUI thread. An engine may
    // give up early when `stop` is requested and throw SpeechEngineError::cancelled; it may also
    // ignore it. Throws SpeechEngineError (or any std::exception) on failure.
    virtual std::shared_ptr<LoadedSpeechModel> load(const QString& modelFilePath, std::stop_token stop) = 0;
};

} // namespace pastframe
