#pragma once

#include "speech/whisper/WhisperTensor.h"
#include "speech/whisper/WhisperThreadPool.h"

#include <cstdint>
#include <vector>

// The numeric building blocks of the encoder and decoder, all in f32 arithmetic. f16 weights are
// widened on the fly: in blocks for sgemm when many rows go through, or inside a fused dot
// product when only a few do (the decoder's one token per step).
namespace pastframe::whisperkernels {

float halfToFloat(uint16_t half);
void halfToFloat(const uint16_t* in, float* out, int64_t count);
// To the nearest f16, ties to even, as the processor's own conversion rounds (values past the
// largest f16 become infinity).
uint16_t floatToHalf(float value);
void floatToHalf(const float* in, uint16_t* out, int64_t count);

// Rows per group and values per run of an interleaved weight (see WhisperRowLayout).
constexpr int64_t kRowGroup = 4;
constexpr int64_t kRowRun = 16;
// Rearranges an f16 matrix whose rows are read a few at a time (the decoder's weights) into the
// interleaved layout, where this processor has the vector conversions that read it; otherwise,
// or when its rows do not split into whole runs, leaves it as it is.
void interleaveRows(WhisperTensor& weight);
// Rows [begin, end) of a weight taken as rows of `width` values, in either layout, widened to f32
// one after another into `out`.
void widenRows(const WhisperTensor& weight, int64_t width, int64_t begin, int64_t end, float* out);

// linear() takes at most this many rows through fused dot products (the decoder's per-token steps and
// short prompts); more go through sgemm.
constexpr int64_t kFewRows = 8;

// Y[m][n] = sum_k X[m][k] * W[n][k] + bias[n] for a weight W of `width` (K) columns and
// N = elements / K rows; `bias` may be null. X is rows x K, Y is rows x N, row-major and dense.
// `scratch` holds f16 weights widened for sgemm; it grows to the largest weight and is reused.
void linear(WhisperThreadPool& pool, const float* x, int64_t rows, int64_t width, const WhisperTensor& weight,
            const WhisperTensor* bias, float* y, std::vector<float>& scratch);
// The same for a linear layer's weight of ggml shape [K, N].
inline void linear(WhisperThreadPool& pool, const float* x, int64_t rows, const WhisperTensor& weight,
                   const WhisperTensor* bias, float* y, std::vector<float>& scratch) {
    linear(pool, x, rows, weight.columns(), weight, bias, y, scratch);
}

// Output columns [begin, end) of linear() for at most kFewRows rows, the way linear() computes them,
// on the calling thread; Y has `stride` floats per row. Lets one pool part compute a head's
// queries, keys and values and then its attention without a hand-off between them.
void linearFewRowsColumns(const float* x, int64_t rows, int64_t width, const WhisperTensor& weight,
                          const WhisperTensor* bias, float* y, int64_t stride, int64_t begin, int64_t end);

// Cross-attention keys and values are kept as f16, as whisper.cpp keeps them: every decoder step
// reads all of them, and at half the bytes that read takes about half the time. The keys of one
// head are kept in tiles of kKeyTile frames, each tile dimension-major ([depth][kKeyTile], frames
// past the end zero): a score is then a run of FMAs down one lane, and a tile is one contiguous read.
constexpr int64_t kKeyTile = 64;
inline int64_t tiledFrames(int64_t frames) {
    return (frames + kKeyTile - 1) / kKeyTile * kKeyTile;
}
// Copies one head's keys out of `keys` (frames x stride, the head's `depth` values at `column`)
// into `tiled`, which holds tiledFrames(frames) * depth halves.
void tileKeys(const float* keys, int64_t frames, int64_t stride, int64_t column, int64_t depth, uint16_t* tiled);
// scores[j] = scale * sum_i query[i] * key_j[i] for j < frames over tiled keys, summed in order of i.
void tiledScores(const float* query, const uint16_t* tiled, int64_t frames, int64_t depth, float scale, float* scores);
// out[i] = sum_j weights[j] * values[j * depth + i], summed in order of j.
void weightedSum(const float* weights, const uint16_t* values, int64_t frames, int64_t depth, float* out);

// Per row over `width` features: (x - mean) / sqrt(var + 1e-5) * w + b, population variance.
void layerNorm(const float* x, int64_t rows, int64_t width, const WhisperTensor& weight, const WhisperTensor& bias,
               float* y);

// The tanh approximation of GELU, as whisper.cpp uses it (it passes x >= 10 and zeroes x <= -10).
void gelu(float* values, int64_t count);

// In place over one row.
void softmax(float* values, int64_t count);

float dot(const float* a, const float* b, int64_t count);

} // namespace pastframe::whisperkernels
