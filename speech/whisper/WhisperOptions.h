#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pastframe {

// How to decode one transcription. The defaults are the ones the transcriber uses for every
// chunk: greedy first, then sampling at rising temperatures whenever a window looks like a
// failure (repetitive, unlikely, or never finished).
struct WhisperOptions {
    // Two- or three-letter code ("en", "de", "yue"); empty detects the language from the audio.
    // English-only models always decode English.
    std::string language;
    bool translate = false;

    float temperature = 0.0f;
    float temperatureIncrement = 0.2f;
    // Further attempts at rising temperature after the first.
    int temperatureFallbackCount = 5;
    // Candidates sampled per attempt above temperature 0; the most likely one is kept.
    int bestOf = 1;
    // Sampling keeps only the k most likely tokens; 0 samples from all of them.
    int topK = 5;
    uint32_t seed = 0;

    // A window whose text compresses (zlib) more than this is taken as repetitive.
    std::optional<float> compressionRatioThreshold = 2.4f;
    // whisper.cpp's repetition test: token entropy over the last 32 tokens below this.
    std::optional<float> entropyThreshold;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    // A window more likely silent than this (and unlikely as text) gives no text.
    std::optional<float> noSpeechThreshold = 0.85f;

    // Most tokens one window may produce; a window that reaches it without ending failed.
    int sampleLength = 224;
    // When non-zero, a window ends successfully after this many tokens.
    int maxTokens = 0;
    // Forbid a blank or end-of-text as the first token.
    bool suppressBlank = false;
    // Forbid tokens that only carry non-speech symbols (brackets, music signs, ...).
    bool suppressNonSpeechTokens = false;

    // Encoder positions per 30 s window (20 ms each); 0 keeps the model's full context.
    int audioContext = 0;

    // Called on the transcribing thread before each window with the frames (10 ms) done so far
    // and the frames in all.
    std::function<void(int64_t doneFrames, int64_t totalFrames)> progress;
};

} // namespace pastframe
