#pragma once

#include "speech/whisper/WhisperMel.h"
#include "speech/whisper/WhisperModel.h"
#include "speech/whisper/WhisperThreadPool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace pastframe {

// The working state of one running model: the encoder's output with the cross-attention memory
// it gives each decoder layer, and the decoder's self-attention cache. Not thread-safe; one
// session serves one caller at a time.
class WhisperSession {
public:
    // `threads` is the number of threads the maths may use (at least 1). Allocates and touches
    // every working buffer a full 30 s window needs, lets OpenBLAS set up its buffers on each
    // thread and runs the log-mel once, so that the first chunk costs what later ones do.
    WhisperSession(std::shared_ptr<const WhisperModel> model, int threads);

    const WhisperModel& model() const { return *m_model; }
    WhisperThreadPool& pool() { return m_pool; }

    // Called between layers; when it answers true the running step throws WhisperError::cancelled.
    void setStopCheck(std::function<bool()> shouldStop) { m_shouldStop = std::move(shouldStop); }

    WhisperMel computeMel(std::span<const float> samples);

    // Encodes 2 * audioContext mel frames from `offset` (frames past the spectrogram read as 0).
    // `audioContext` 0 or above the model's context means the model's full context (30 s).
    void encode(const WhisperMel& mel, int64_t offset, int audioContext = 0);
    int audioContext() const { return m_audioContext; }
    // [audioContext][state] after the final layer norm.
    const std::vector<float>& encoderOutput() const { return m_encoderOutput; }

    // Feeds `tokens` at positions nPast, nPast + 1, ... (cached positions from nPast on are
    // replaced) and returns the raw logits after the last of them. When `firstLogits` is given
    // it also receives the logits after the first token, which for a prompt that starts with
    // start-of-transcript are the ones the no-speech probability is read from.
    const std::vector<float>& decode(std::span<const int> tokens, int nPast, std::vector<float>* firstLogits = nullptr);

private:
    void prepare();
    void checkStop() const;
    void encodeConvolutions(const WhisperMel& mel, int64_t offset, int64_t ctx);
    void encodeLayer(const WhisperLayerWeights& layer, int64_t ctx);
    void computeCrossMemory();
    // The steps of decode(), over m_step.
    void embedTokens(std::span<const int> tokens, int nPast);
    void decodeSelfAttention(size_t layer);
    void decodeCrossAttention(size_t layer);
    void decodeMlp(size_t layer);
    void logitsForRow(const float* row, std::vector<float>& out);

    std::shared_ptr<const WhisperModel> m_model;
    WhisperThreadPool m_pool;
    std::function<bool()> m_shouldStop;

    int m_audioContext = 0;
    std::vector<float> m_encoderOutput;
    // Per decoder layer: cross-attention keys and values over the encoder output, f16, head by
    // head (keys tiled, see whisperkernels::tileKeys), and the self-attention cache,
    // [positions][state].
    std::vector<std::vector<uint16_t>> m_crossKeys, m_crossValues;
    std::vector<std::vector<float>> m_selfKeys, m_selfValues;
    std::vector<float> m_logits;
    std::vector<float> m_scratch; // f16 weights widened for sgemm, reused across calls
    // Attention scores, one buffer per pool part.
    std::vector<std::vector<float>> m_partScores;
    // What the weights' pages read when they were first touched; kept so the reads stay.
    uint8_t m_touched = 0;
    // The encoder's activations, kept between calls so each encoding does not fault in fresh pages.
    struct EncoderBuffers {
        std::vector<float> columns, h1, x, a, q, k, v, attended, hidden;
    } m_buffers;
    // The rows of the running decoder call: the residual stream and its working buffers.
    struct DecoderStep {
        int64_t count = 0;
        int nPast = 0;
        std::vector<float> x, a, q, attended, hidden;
    } m_step;
};

} // namespace pastframe
