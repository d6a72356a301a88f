#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pastframe {

class WhisperThreadPool;

// The log-mel spectrogram Whisper models take: 25 ms Hann windows every 10 ms over the audio
// followed by 30 s of silence, power spectrum through the model's own filter bank, log10,
// clamped to 8 below the loudest value and scaled to roughly [-1, 1].
struct WhisperMel {
    static constexpr int kSampleRate = 16000;
    static constexpr int kHopLength = 160;
    static constexpr int kWindowLength = 400;
    static constexpr int kFftBins = kWindowLength / 2 + 1;
    static constexpr int kPaddingSamples = 30 * kSampleRate;

    int nMel = 0;
    int64_t nLen = 0;          // frames, including the 30 s of padding
    int64_t contentFrames = 0; // frames that hold audio (whisper.cpp's n_len_org)
    std::vector<float> data;   // [nMel][nLen] row-major

    // `filters` is [nMel][201] from the model file.
    static WhisperMel compute(std::span<const float> samples, std::span<const float> filters, int nMel,
                              WhisperThreadPool& pool);
};

} // namespace pastframe
