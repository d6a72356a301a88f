#pragma once

#include <cstdint>

namespace pastframe {

// The header of a ggml Whisper file, in file order.
struct WhisperHyperParameters {
    int32_t nVocab = 0;
    int32_t nAudioCtx = 0;
    int32_t nAudioState = 0;
    int32_t nAudioHead = 0;
    int32_t nAudioLayer = 0;
    int32_t nTextCtx = 0;
    int32_t nTextState = 0;
    int32_t nTextHead = 0;
    int32_t nTextLayer = 0;
    int32_t nMels = 0;
    int32_t ftype = 0; // already reduced modulo 1000 (the quantisation version is dropped)
};

} // namespace pastframe
