#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pastframe {

// Leaves new elements uninitialised: weights are read straight over them, so zeroing gigabytes
// first would only cost time.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// How the rows of an f16 matrix lie in memory. `separate`: one after another, as the file stores
// them. `interleaved`: rows in groups of four, each group's rows interleaved sixteen values at a
// time (see whisperkernels::interleaveRows), so that the decoder, which takes four rows at a time
// past one token, reads a single sequential stream; rows past the last whole group stay separate.
enum class WhisperRowLayout { separate, interleaved };

// One weight tensor as the file stores it: f16 weights stay f16 in memory (half the RAM of f32),
// everything else is f32. `ne[0]` is the contiguous dimension, so a linear layer's weight is
// `ne[1]` rows of `ne[0]` values.
struct WhisperTensor {
    std::array<int64_t, 3> ne{1, 1, 1};
    bool isF16 = false;
    WhisperRowLayout layout = WhisperRowLayout::separate;
    std::vector<float, UninitialisedAllocator<float>> f32;
    std::vector<uint16_t, UninitialisedAllocator<uint16_t>> f16;

    int64_t elementCount() const { return ne[0] * ne[1] * ne[2]; }
    int64_t columns() const { return ne[0]; }
    int64_t rows() const { return ne[1] * ne[2]; }
};

struct WhisperAttentionWeights {
    WhisperTensor lnWeight, lnBias;
    WhisperTensor queryWeight, queryBias, keyWeight, valueWeight, valueBias, outWeight, outBias;
};

struct WhisperLayerWeights {
    WhisperAttentionWeights attention;
    WhisperAttentionWeights crossAttention; // decoder layers only
    WhisperTensor mlpLnWeight, mlpLnBias, mlp0Weight, mlp0Bias, mlp2Weight, mlp2Bias;
};

struct WhisperWeights {
    WhisperTensor encoderPositionalEmbedding, conv1Weight, conv1Bias, conv2Weight, conv2Bias;
    std::vector<WhisperLayerWeights> encoderLayers;
    WhisperTensor encoderLnWeight, encoderLnBias;
    WhisperTensor decoderPositionalEmbedding, tokenEmbedding;
    std::vector<WhisperLayerWeights> decoderLayers;
    WhisperTensor decoderLnWeight, decoderLnBias;
};

} // namespace pastframe
