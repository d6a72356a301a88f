#include "speech/whisper/WhisperSession.h"

#include "speech/whisper/WhisperError.h"
#include "speech/whisper/WhisperKernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pastframe {

namespace k = whisperkernels;

namespace {

// Query rows per unit of work in the encoder's attention; bounds each unit's score buffer.
constexpr int64_t kAttentionRowBlock = 128;

constexpr size_t kPageBytes = 4096;

template <typename Fn> void forEachLayerWeight(const WhisperWeights& w, Fn&& fn) {
    for (const auto* layers : {&w.encoderLayers, &w.decoderLayers}) {
        for (const auto& layer : *layers) {
            for (const auto* at : {&layer.attention, &layer.crossAttention})
                for (const auto* weight : {&at->queryWeight, &at->keyWeight, &at->valueWeight, &at->outWeight})
                    fn(*weight);
            fn(layer.mlp0Weight);
            fn(layer.mlp2Weight);
        }
    }
}

// Biases and layer-norm parameters.
template <typename Fn> void forEachLayerVector(const WhisperWeights& w, Fn&& fn) {
    for (const auto* layers : {&w.encoderLayers, &w.decoderLayers}) {
        for (const auto& layer : *layers) {
            for (const auto* at : {&layer.attention, &layer.crossAttention})
                for (const auto* vector : {&at->lnWeight, &at->lnBias, &at->queryBias, &at->valueBias, &at->outBias})
                    fn(*vector);
            for (const auto* vector : {&layer.mlpLnWeight, &layer.mlpLnBias, &layer.mlp0Bias, &layer.mlp2Bias})
                fn(*vector);
        }
    }
}

// As many heads per pool part as make the 64 output columns linear() gives each part at least.
int64_t headGrain(int64_t headDepth) {
    return std::max<int64_t>(1, 64 / headDepth);
}

void addInto(float* target, const float* values, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        target[i] += values[i];
}

} // namespace

WhisperSession::WhisperSession(std::shared_ptr<const WhisperModel> model, int threads)
    : m_model(std::move(model)), m_pool(threads) {
    // The pool splits the work itself; OpenBLAS threads inside each part would only oversubscribe.
    openblas_set_num_threads(1);
    const auto& hp = m_model->hyperParameters();
    const size_t layers = size_t(hp.nTextLayer);
    const size_t state = size_t(hp.nTextState);
    m_crossKeys.resize(layers);
    m_crossValues.resize(layers);
    m_selfKeys.assign(layers, std::vector<float>(size_t(hp.nTextCtx) * state, 0.0f));
    m_selfValues.assign(layers, std::vector<float>(size_t(hp.nTextCtx) * state, 0.0f));
    prepare();
}

void WhisperSession::prepare() {
    // A vector's resize writes zeros over its new elements, so every page is faulted in here
    // rather than during the first encoding (some 120 MB for a base-sized model).
    const auto& hp = m_model->hyperParameters();
    const auto& w = m_model->weights();
    const size_t ctx = size_t(hp.nAudioCtx);
    const size_t s = size_t(hp.nAudioState);
    const size_t frames = 2 * ctx;
    m_buffers.columns.resize(std::max(frames * size_t(hp.nMels) * 3, ctx * s * 3));
    m_buffers.h1.resize(frames * s);
    for (auto* buffer : {&m_buffers.x, &m_buffers.a, &m_buffers.q, &m_buffers.k, &m_buffers.v, &m_buffers.attended})
        buffer->resize(ctx * s);
    m_buffers.hidden.resize(ctx * s * 4);
    m_encoderOutput.resize(ctx * s);
    for (size_t l = 0; l < m_crossKeys.size(); ++l) {
        m_crossKeys[l].resize(size_t(k::tiledFrames(int64_t(ctx))) * s);
        m_crossValues[l].resize(ctx * s);
    }

    // The largest f16 weight that goes through sgemm: the convolutions and the layers' linear
    // weights (the token embedding only ever meets one row at a time).
    int64_t widest = 0;
    for (const auto* weight : {&w.conv1Weight, &w.conv2Weight})
        widest = std::max(widest, weight->isF16 ? weight->elementCount() : 0);
    forEachLayerWeight(w, [&widest](const WhisperTensor& weight) {
        if (weight.isF16)
            widest = std::max(widest, weight.elementCount());
    });
    m_scratch.resize(size_t(widest));

    // The weights were written by the kernel as the file was read. On a virtual machine that
    // shadows page tables, the first read of each page from this process then still costs a
    // trap to the hypervisor, several microseconds a page: ~0.3 s over a base-sized model,
    // which the first chunk paid. One read per page moves that cost here.
    std::vector<const WhisperTensor*> tensors = {&w.encoderPositionalEmbedding,
                                                 &w.conv1Weight,
                                                 &w.conv1Bias,
                                                 &w.conv2Weight,
                                                 &w.conv2Bias,
                                                 &w.encoderLnWeight,
                                                 &w.encoderLnBias,
                                                 &w.decoderPositionalEmbedding,
                                                 &w.tokenEmbedding,
                                                 &w.decoderLnWeight,
                                                 &w.decoderLnBias};
    auto collect = [&tensors](const WhisperTensor& tensor) { tensors.push_back(&tensor); };
    forEachLayerWeight(w, collect);
    forEachLayerVector(w, collect);
    std::vector<uint8_t> seen(size_t(m_pool.size()), 0);
    m_pool.parallelParts(int64_t(tensors.size()), 1, [&](int thread, int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            const WhisperTensor& tensor = *tensors[size_t(t)];
            const auto* bytes = tensor.isF16 ? reinterpret_cast<const uint8_t*>(tensor.f16.data())
                                             : reinterpret_cast<const uint8_t*>(tensor.f32.data());
            const size_t size = tensor.isF16 ? tensor.f16.size() * 2 : tensor.f32.size() * 4;
            for (size_t i = 0; i < size; i += kPageBytes)
                seen[size_t(thread)] ^= bytes[i];
        }
    });
    for (const uint8_t value : seen)
        m_touched ^= value;

    const size_t scores = std::max({size_t(kAttentionRowBlock) * ctx, size_t(hp.nTextCtx), ctx});
    m_partScores.assign(size_t(m_pool.size()), std::vector<float>(scores, 0.0f));

    // OpenBLAS maps its packing buffers on the first product each thread runs, and first touches
    // as much of them as that product's blocks fill. A product at least as large as the encoder's
    // in every dimension that sizes a block (rows and depth past one block, as many columns as
    // its widest part), on every thread of the pool, touches all of it now.
    constexpr int kRows = 1024, kDepth = 512, kColumns = 2048;
    m_pool.onEveryThread([&](int) {
        const std::vector<float> a(size_t(kRows * kDepth), 0.5f), b(size_t(kColumns * kDepth), 0.25f);
        std::vector<float> c(size_t(kRows * kColumns));
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, kRows, kColumns, kDepth, 1.0f, a.data(), kDepth, b.data(),
                    kDepth, 0.0f, c.data(), kColumns);
    });

    // The log-mel allocates its buffers per call. The first call's come from fresh pages, a fault
    // each; once freed, later calls reuse them. One log-mel over a window of silence now makes
    // the first chunk's come from pages already in use (some 12 ms of a 10 s chunk at 4 threads).
    const std::vector<float> silence(size_t(2 * ctx * WhisperMel::kHopLength), 0.0f);
    computeMel(silence);
}

void WhisperSession::checkStop() const {
    if (m_shouldStop && m_shouldStop())
        throw WhisperError(WhisperError::Code::cancelled);
}

WhisperMel WhisperSession::computeMel(std::span<const float> samples) {
    const auto& hp = m_model->hyperParameters();
    return WhisperMel::compute(samples, m_model->melFilters(), hp.nMels, m_pool);
}

void WhisperSession::encode(const WhisperMel& mel, int64_t offset, int audioContext) {
    const auto& hp = m_model->hyperParameters();
    const auto& w = m_model->weights();
    if (mel.nMel != hp.nMels)
        throw std::invalid_argument("mel band count differs from the model's");
    const int64_t ctx = audioContext > 0 ? std::min(audioContext, hp.nAudioCtx) : hp.nAudioCtx;
    const int64_t s = hp.nAudioState;
    checkStop();

    encodeConvolutions(mel, offset, ctx);
    for (auto* buffer : {&m_buffers.a, &m_buffers.q, &m_buffers.k, &m_buffers.v, &m_buffers.attended})
        buffer->resize(size_t(ctx * s));
    m_buffers.hidden.resize(size_t(ctx * s * 4));
    for (const auto& layer : w.encoderLayers) {
        checkStop();
        encodeLayer(layer, ctx);
    }

    m_encoderOutput.resize(size_t(ctx * s));
    k::layerNorm(m_buffers.x.data(), ctx, s, w.encoderLnWeight, w.encoderLnBias, m_encoderOutput.data());
    m_audioContext = int(ctx);

    computeCrossMemory();
}

// The two convolutions in front of the encoder's layers, into m_buffers.x with the positional
// embedding added.
void WhisperSession::encodeConvolutions(const WhisperMel& mel, int64_t offset, int64_t ctx) {
    const auto& hp = m_model->hyperParameters();
    const auto& w = m_model->weights();
    const int64_t frames = 2 * ctx;
    const int64_t s = hp.nAudioState;
    const int64_t mels = hp.nMels;

    // conv1 (kernel 3, stride 1, padding 1) as im2col + matrix product: column c*3+k of row t is
    // input channel c at frame t+k-1 of the window.
    std::vector<float>& columns = m_buffers.columns;
    columns.assign(size_t(frames * mels * 3), 0.0f);
    m_pool.parallelFor(frames, 64, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            float* row = columns.data() + t * mels * 3;
            for (int64_t kk = 0; kk < 3; ++kk) {
                const int64_t f = t + kk - 1;
                if (f < 0 || f >= frames)
                    continue;
                const int64_t frame = offset + f;
                if (frame < 0 || frame >= mel.nLen)
                    continue;
                for (int64_t c = 0; c < mels; ++c)
                    row[c * 3 + kk] = mel.data[size_t(c * mel.nLen + frame)];
            }
        }
    });
    std::vector<float>& h1 = m_buffers.h1;
    h1.resize(size_t(frames * s));
    k::linear(m_pool, columns.data(), frames, mels * 3, w.conv1Weight, &w.conv1Bias, h1.data(), m_scratch);
    k::gelu(h1.data(), int64_t(h1.size()));

    // conv2 (kernel 3, stride 2, padding 1).
    columns.assign(size_t(ctx * s * 3), 0.0f);
    m_pool.parallelFor(ctx, 32, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            float* row = columns.data() + t * s * 3;
            for (int64_t kk = 0; kk < 3; ++kk) {
                const int64_t f = 2 * t + kk - 1;
                if (f < 0 || f >= frames)
                    continue;
                const float* in = h1.data() + f * s;
                for (int64_t c = 0; c < s; ++c)
                    row[c * 3 + kk] = in[c];
            }
        }
    });
    std::vector<float>& x = m_buffers.x;
    x.resize(size_t(ctx * s));
    k::linear(m_pool, columns.data(), ctx, s * 3, w.conv2Weight, &w.conv2Bias, x.data(), m_scratch);
    k::gelu(x.data(), int64_t(x.size()));
    addInto(x.data(), w.encoderPositionalEmbedding.f32.data(), ctx * s);
}

// One encoder layer over m_buffers.x in place: self-attention, then the MLP, each with its residual.
void WhisperSession::encodeLayer(const WhisperLayerWeights& layer, int64_t ctx) {
    const auto& hp = m_model->hyperParameters();
    const int64_t s = hp.nAudioState;
    const int64_t heads = hp.nAudioHead;
    const int64_t d = s / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    const int64_t rowBlocks = (ctx + kAttentionRowBlock - 1) / kAttentionRowBlock;
    auto& x = m_buffers.x;
    auto& a = m_buffers.a;
    auto& q = m_buffers.q;
    auto& kv = m_buffers.k;
    auto& v = m_buffers.v;
    auto& attended = m_buffers.attended;
    auto& hidden = m_buffers.hidden;

    const auto& at = layer.attention;
    k::layerNorm(x.data(), ctx, s, at.lnWeight, at.lnBias, a.data());
    k::linear(m_pool, a.data(), ctx, at.queryWeight, &at.queryBias, q.data(), m_scratch);
    k::linear(m_pool, a.data(), ctx, at.keyWeight, nullptr, kv.data(), m_scratch);
    k::linear(m_pool, a.data(), ctx, at.valueWeight, &at.valueBias, v.data(), m_scratch);

    m_pool.parallelParts(heads * rowBlocks, 1, [&](int part, int64_t begin, int64_t end) {
        float* scores = m_partScores[size_t(part)].data();
        for (int64_t item = begin; item < end; ++item) {
            const int64_t h = item / rowBlocks;
            const int64_t r0 = (item % rowBlocks) * kAttentionRowBlock;
            const int64_t rb = std::min(kAttentionRowBlock, ctx - r0);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rb), int(ctx), int(d), scale,
                        q.data() + r0 * s + h * d, int(s), kv.data() + h * d, int(s), 0.0f, scores, int(ctx));
            for (int64_t r = 0; r < rb; ++r)
                k::softmax(scores + r * ctx, ctx);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rb), int(d), int(ctx), 1.0f, scores, int(ctx),
                        v.data() + h * d, int(s), 0.0f, attended.data() + r0 * s + h * d, int(s));
        }
    });
    k::linear(m_pool, attended.data(), ctx, at.outWeight, &at.outBias, a.data(), m_scratch);
    addInto(x.data(), a.data(), ctx * s);

    k::layerNorm(x.data(), ctx, s, layer.mlpLnWeight, layer.mlpLnBias, a.data());
    k::linear(m_pool, a.data(), ctx, layer.mlp0Weight, &layer.mlp0Bias, hidden.data(), m_scratch);
    k::gelu(hidden.data(), int64_t(hidden.size()));
    k::linear(m_pool, hidden.data(), ctx, layer.mlp2Weight, &layer.mlp2Bias, a.data(), m_scratch);
    addInto(x.data(), a.data(), ctx * s);
}

void WhisperSession::computeCrossMemory() {
    // Each decoder step reads every layer's memory once per head, so it is laid out for that read:
    // a head's keys in tiles (see tileKeys()) and its values as one contiguous [frame][depth] block.
    const auto& hp = m_model->hyperParameters();
    const auto& w = m_model->weights();
    const int64_t ctx = m_audioContext;
    const int64_t s = hp.nTextState;
    const int64_t heads = hp.nTextHead;
    const int64_t d = s / heads;
    std::vector<float>& keys = m_buffers.q;
    std::vector<float>& values = m_buffers.v;
    for (size_t l = 0; l < w.decoderLayers.size(); ++l) {
        checkStop();
        const auto& cross = w.decoderLayers[l].crossAttention;
        k::linear(m_pool, m_encoderOutput.data(), ctx, cross.keyWeight, nullptr, keys.data(), m_scratch);
        k::linear(m_pool, m_encoderOutput.data(), ctx, cross.valueWeight, &cross.valueBias, values.data(), m_scratch);
        m_crossKeys[l].resize(size_t(k::tiledFrames(ctx) * s));
        m_crossValues[l].resize(size_t(ctx * s));
        uint16_t* tiledKeys = m_crossKeys[l].data();
        uint16_t* headValues = m_crossValues[l].data();
        m_pool.parallelFor(heads, 1, [&](int64_t begin, int64_t end) {
            for (int64_t h = begin; h < end; ++h) {
                k::tileKeys(keys.data(), ctx, s, h * d, d, tiledKeys + h * k::tiledFrames(ctx) * d);
                for (int64_t t = 0; t < ctx; ++t)
                    k::floatToHalf(values.data() + t * s + h * d, headValues + (h * ctx + t) * d, d);
            }
        });
    }
}

void WhisperSession::logitsForRow(const float* row, std::vector<float>& out) {
    const auto& hp = m_model->hyperParameters();
    const auto& w = m_model->weights();
    std::vector<float> normed(size_t(hp.nTextState));
    k::layerNorm(row, 1, hp.nTextState, w.decoderLnWeight, w.decoderLnBias, normed.data());
    out.resize(size_t(hp.nVocab));
    k::linear(m_pool, normed.data(), 1, w.tokenEmbedding, nullptr, out.data(), m_scratch);
}

const std::vector<float>& WhisperSession::decode(std::span<const int> tokens, int nPast,
                                                 std::vector<float>* firstLogits) {
    const auto& hp = m_model->hyperParameters();
    const int64_t count = int64_t(tokens.size());
    if (count == 0 || nPast < 0 || nPast + count > hp.nTextCtx)
        throw std::invalid_argument("decoder positions out of range");
    if (m_audioContext == 0)
        throw std::logic_error("decode before encode");
    for (const int token : tokens)
        if (token < 0 || token >= hp.nVocab)
            throw std::invalid_argument("token id out of range");
    checkStop();

    embedTokens(tokens, nPast);
    for (size_t l = 0; l < m_model->weights().decoderLayers.size(); ++l) {
        decodeSelfAttention(l);
        decodeCrossAttention(l);
        decodeMlp(l);
    }
    const int64_t s = hp.nTextState;
    if (firstLogits)
        logitsForRow(m_step.x.data(), *firstLogits);
    logitsForRow(m_step.x.data() + (count - 1) * s, m_logits);
    return m_logits;
}

void WhisperSession::embedTokens(std::span<const int> tokens, int nPast) {
    const auto& w = m_model->weights();
    const int64_t s = m_model->hyperParameters().nTextState;
    const int64_t count = int64_t(tokens.size());
    m_step.count = count;
    m_step.nPast = nPast;
    m_step.x.resize(size_t(count * s));
    for (auto* buffer : {&m_step.a, &m_step.q, &m_step.attended})
        buffer->resize(size_t(count * s));
    m_step.hidden.resize(size_t(count * s * 4));
    for (int64_t t = 0; t < count; ++t) {
        float* row = m_step.x.data() + t * s;
        k::widenRows(w.tokenEmbedding, s, tokens[size_t(t)], tokens[size_t(t)] + 1, row);
        addInto(row, w.decoderPositionalEmbedding.f32.data() + (nPast + t) * s, s);
    }
}

void WhisperSession::decodeSelfAttention(size_t l) {
    const auto& hp = m_model->hyperParameters();
    const auto& at = m_model->weights().decoderLayers[l].attention;
    const int64_t s = hp.nTextState, heads = hp.nTextHead, d = s / heads;
    const int64_t count = m_step.count, nPast = m_step.nPast;
    const float scale = 1.0f / std::sqrt(float(d));
    float* keys = m_selfKeys[l].data();
    float* values = m_selfValues[l].data();
    float* a = m_step.a.data();
    float* q = m_step.q.data();
    float* attended = m_step.attended.data();
    // Causal: row t sees the cache up to its own position.
    auto attend = [&](int64_t t, int64_t h, float* scores) {
        const int64_t keyCount = nPast + t + 1;
        cblas_sgemv(CblasRowMajor, CblasNoTrans, int(keyCount), int(d), scale, keys + h * d, int(s), q + t * s + h * d,
                    1, 0.0f, scores, 1);
        k::softmax(scores, keyCount);
        cblas_sgemv(CblasRowMajor, CblasTrans, int(keyCount), int(d), 1.0f, values + h * d, int(s), scores, 1, 0.0f,
                    attended + t * s + h * d, 1);
    };
    k::layerNorm(m_step.x.data(), count, s, at.lnWeight, at.lnBias, a);
    if (count <= k::kFewRows) {
        // With few rows every projection is a set of independent dot products, so one pool part
        // can compute a head's queries (keys, values) and go straight on to that head's attention:
        // one hand-off to the pool where there were four. The arithmetic is the same either way.
        m_pool.parallelParts(heads, headGrain(d), [&](int part, int64_t begin, int64_t end) {
            float* scores = m_partScores[size_t(part)].data();
            for (int64_t h = begin; h < end; ++h) {
                const int64_t from = h * d, to = from + d;
                k::linearFewRowsColumns(a, count, s, at.queryWeight, &at.queryBias, q, s, from, to);
                k::linearFewRowsColumns(a, count, s, at.keyWeight, nullptr, keys + nPast * s, s, from, to);
                k::linearFewRowsColumns(a, count, s, at.valueWeight, &at.valueBias, values + nPast * s, s, from, to);
                for (int64_t t = 0; t < count; ++t)
                    attend(t, h, scores);
            }
        });
    } else {
        k::linear(m_pool, a, count, at.queryWeight, &at.queryBias, q, m_scratch);
        k::linear(m_pool, a, count, at.keyWeight, nullptr, keys + nPast * s, m_scratch);
        k::linear(m_pool, a, count, at.valueWeight, &at.valueBias, values + nPast * s, m_scratch);
        m_pool.parallelParts(count * heads, 1, [&](int part, int64_t begin, int64_t end) {
            float* scores = m_partScores[size_t(part)].data();
            for (int64_t item = begin; item < end; ++item)
                attend(item / heads, item % heads, scores);
        });
    }
    k::linear(m_pool, attended, count, at.outWeight, &at.outBias, a, m_scratch);
    addInto(m_step.x.data(), a, count * s);
}

void WhisperSession::decodeCrossAttention(size_t l) {
    const auto& hp = m_model->hyperParameters();
    const auto& cross = m_model->weights().decoderLayers[l].crossAttention;
    const int64_t s = hp.nTextState, heads = hp.nTextHead, d = s / heads;
    const int64_t count = m_step.count, ctx = m_audioContext;
    const float scale = 1.0f / std::sqrt(float(d));
    const uint16_t* keys = m_crossKeys[l].data();
    const uint16_t* values = m_crossValues[l].data();
    float* a = m_step.a.data();
    float* q = m_step.q.data();
    float* attended = m_step.attended.data();
    // Unmasked, over the whole encoder output.
    auto attend = [&](int64_t t, int64_t h, float* scores) {
        k::tiledScores(q + t * s + h * d, keys + h * k::tiledFrames(ctx) * d, ctx, d, scale, scores);
        k::softmax(scores, ctx);
        k::weightedSum(scores, values + h * ctx * d, ctx, d, attended + t * s + h * d);
    };
    k::layerNorm(m_step.x.data(), count, s, cross.lnWeight, cross.lnBias, a);
    if (count <= k::kFewRows) {
        m_pool.parallelParts(heads, headGrain(d), [&](int part, int64_t begin, int64_t end) {
            float* scores = m_partScores[size_t(part)].data();
            for (int64_t h = begin; h < end; ++h) {
                k::linearFewRowsColumns(a, count, s, cross.queryWeight, &cross.queryBias, q, s, h * d, h * d + d);
                for (int64_t t = 0; t < count; ++t)
                    attend(t, h, scores);
            }
        });
    } else {
        k::linear(m_pool, a, count, cross.queryWeight, &cross.queryBias, q, m_scratch);
        m_pool.parallelParts(count * heads, 1, [&](int part, int64_t begin, int64_t end) {
            float* scores = m_partScores[size_t(part)].data();
            for (int64_t item = begin; item < end; ++item)
                attend(item / heads, item % heads, scores);
        });
    }
    k::linear(m_pool, attended, count, cross.outWeight, &cross.outBias, a, m_scratch);
    addInto(m_step.x.data(), a, count * s);
}

void WhisperSession::decodeMlp(size_t l) {
    const auto& layer = m_model->weights().decoderLayers[l];
    const int64_t s = m_model->hyperParameters().nTextState;
    const int64_t count = m_step.count;
    float* a = m_step.a.data();
    float* hidden = m_step.hidden.data();
    k::layerNorm(m_step.x.data(), count, s, layer.mlpLnWeight, layer.mlpLnBias, a);
    k::linear(m_pool, a, count, layer.mlp0Weight, &layer.mlp0Bias, hidden, m_scratch);
    k::gelu(hidden, count * s * 4);
    k::linear(m_pool, hidden, count, layer.mlp2Weight, &layer.mlp2Bias, a, m_scratch);
    addInto(m_step.x.data(), a, count * s);
}

} // namespace pastframe
