#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pastframe {

// One weight tensor as the file stores it: f16 weights stay f16 in memory (half the RAM of f32),
// everything else is f32. `ne[0]` is the contiguous dimension, so a linear layer's weight is
// `ne[1]` rows of `ne[0]` values.
struct WhisperTensor {
    std::array<int64_t, 3> ne{1, 1, 1};
    bool isF16 = false;
    std::vector<float> f32;
    std::vector<uint16_t> f16;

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
