#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pastframe {

struct WhisperToken {
    int id = 0;
    float probability = 0.0f;    // after the decoding filters
    float logProbability = 0.0f; // after the decoding filters
};

// The text of one 30 s window.
struct WhisperSegment {
    std::string text;                 // raw token bytes (UTF-8 unless a character spans two windows)
    std::vector<WhisperToken> tokens; // includes end-of-text when the window ended with it
    int64_t startFrame = 0;           // 10 ms frames from the start of the audio
    int64_t endFrame = 0;
    float temperature = 0.0f;
    float averageLogProbability = 0.0f;
    float compressionRatio = 0.0f;
    float noSpeechProbability = 0.0f;
    bool completed = false; // false when the window never produced end-of-text
};

struct WhisperResult {
    std::string text;                     // the segments' texts, concatenated
    std::vector<WhisperSegment> segments; // windows judged silent give none
    std::string language;                 // language code decoded with
    // Probability that the first window holds no speech, from the logits after start-of-transcript.
    float noSpeechProbability = 0.0f;
};

// The outcome of language detection over one window.
struct WhisperLanguageProbability {
    std::string code;
    float probability = 0.0f;
};

} // namespace pastframe
