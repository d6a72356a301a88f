#pragma once

#include "speech/whisper/WhisperModel.h"
#include "speech/whisper/WhisperOptions.h"
#include "speech/whisper/WhisperResult.h"
#include "speech/whisper/WhisperSession.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace pastframe {

// On-device speech to text with a Whisper model read from a whisper.cpp ggml file. Calls on one
// engine are serialised: it may be shared between threads, and a second caller waits for the
// first. Failures throw WhisperError.
class WhisperEngine {
public:
    // The machine's cores, at most 4.
    static int defaultThreadCount();

    // Loads the model file; `threads` 0 picks defaultThreadCount().
    static std::unique_ptr<WhisperEngine> load(const std::filesystem::path& path, int threads = 0);
    explicit WhisperEngine(std::shared_ptr<const WhisperModel> model, int threads = 0);

    const WhisperModel& model() const { return m_session.model(); }
    int threadCount() const { return m_threads; }

    // Transcribes 16 kHz mono samples in 30 s windows.
    WhisperResult transcribe(std::span<const float> samples, const WhisperOptions& options = {});

    // The languages of a multilingual model, most likely first, from the first 30 s of audio.
    // English-only models answer English with certainty.
    std::vector<WhisperLanguageProbability> detectLanguage(std::span<const float> samples, int audioContext = 0);

    // Makes every call running or waiting right now end with WhisperError::cancelled. Later calls
    // are not affected. Safe from any thread.
    void cancel() { m_cancelGeneration.fetch_add(1); }

private:
    struct Attempt;
    struct WindowChoice;
    std::optional<int> requestedLanguage(const WhisperOptions& options) const;
    WindowChoice decodeWithFallback(const std::vector<int>& prompt, const std::vector<float>& temperatures,
                                    const WhisperOptions& options);
    Attempt decodeWindow(const std::vector<int>& prompt, float temperature, uint32_t seed,
                         const WhisperOptions& options, std::vector<float>* firstLogits);
    void suppressTokens(std::vector<float>& logits, bool first, const WhisperOptions& options) const;
    static void summarise(Attempt& attempt, const WhisperVocabulary& vocabulary);
    static bool needsFallback(const Attempt& attempt, const WhisperOptions& options);
    std::vector<WhisperLanguageProbability> languagesFromLogits(const std::vector<float>& logits) const;
    std::vector<WhisperLanguageProbability> detectEncoded();
    void checkSamples(std::span<const float> samples) const;

    int m_threads;
    std::mutex m_mutex;
    std::atomic<uint64_t> m_cancelGeneration{0};
    uint64_t m_callGeneration = 0;
    WhisperSession m_session;
    std::vector<int> m_nonSpeechTokens;
};

} // namespace pastframe
