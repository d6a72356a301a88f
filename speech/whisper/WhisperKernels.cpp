#include "speech/whisper/WhisperKernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define WHISPER_X86 1
#endif

namespace pastframe::whisperkernels {

namespace {

float halfToFloatSoftware(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: renormalise
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3ff) << 13;
        }
    } else if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

uint16_t floatToHalfSoftware(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const uint32_t magnitude = bits & 0x7fffffff;
    if (magnitude > 0x7f800000) // NaN stays NaN, quiet
        return uint16_t(sign | 0x7e00 | ((magnitude >> 13) & 0x3ff));
    if (magnitude >= 0x477ff000) // 65520 and up round past the largest f16, 65504
        return uint16_t(sign | 0x7c00);
    if (magnitude < 0x38800000) {
        // Below the smallest normal f16 (2^-14): a multiple of 2^-24, rounded in float, where the
        // scaling is exact and the rounding mode is to nearest, ties to even. 2^-14 itself comes
        // out as 0x400, the smallest normal.
        float scaled;
        std::memcpy(&scaled, &magnitude, sizeof scaled);
        return uint16_t(sign | uint32_t(std::nearbyint(scaled * 16777216.0f)));
    }
    uint32_t half = (magnitude >> 13) - ((127 - 15) << 10);
    const uint32_t rest = magnitude & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1) != 0))
        ++half; // a carry out of the mantissa correctly raises the exponent
    return uint16_t(sign | half);
}

void geluScalar(float* values, int64_t count) {
    constexpr float kSqrt2OverPi = 0.79788456080286535588f;
    constexpr float kCoefficient = 0.044715f;
    for (int64_t i = 0; i < count; ++i) {
        const float v = values[i];
        if (v >= 10.0f)
            continue;
        if (v <= -10.0f) {
            values[i] = 0.0f;
            continue;
        }
        values[i] = 0.5f * v * (1.0f + std::tanh(kSqrt2OverPi * v * (1.0f + kCoefficient * v * v)));
    }
}

#ifdef WHISPER_X86
__attribute__((target("avx2,f16c,fma"))) void halfToFloatF16c(const uint16_t* in, float* out, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    for (; i < count; ++i)
        out[i] = halfToFloatSoftware(in[i]);
}

__attribute__((target("avx2,f16c,fma"))) void floatToHalfF16c(const float* in, uint16_t* out, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < count; ++i)
        out[i] = floatToHalfSoftware(in[i]);
}

__attribute__((target("avx2,f16c"))) inline __m256 loadHalves(const uint16_t* halves) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves)));
}

// The sum of two accumulators' sixteen lanes, in the one order every f16 dot product here uses.
__attribute__((target("avx2,fma"))) inline float sumLanes(__m256 acc0, __m256 acc1) {
    const __m256 acc = _mm256_add_ps(acc0, acc1);
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    sum = _mm_hadd_ps(sum, sum);
    sum = _mm_hadd_ps(sum, sum);
    return _mm_cvtss_f32(sum);
}

__attribute__((target("avx2,f16c,fma"))) float dotHalfF16c(const float* x, const uint16_t* w, int64_t count) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 w0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        const __m256 w1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 8)));
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), w0, acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8), w1, acc1);
    }
    for (; i + 8 <= count; i += 8) {
        const __m256 w0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), w0, acc0);
    }
    float result = sumLanes(acc0, acc1);
    for (; i < count; ++i)
        result += x[i] * halfToFloatSoftware(w[i]);
    return result;
}

// Four dot products of one x against four weight rows, each summed exactly as dotHalfF16c sums
// it (the same accumulators, the same order), so the results carry the same bits; computing them
// together keeps more FMAs in flight than one row's two accumulators allow, and reads x once.
__attribute__((target("avx2,f16c,fma"))) void dotHalf4F16c(const float* x, const uint16_t* const w[4], int64_t count,
                                                           float out[4]) {
    __m256 acc0[4], acc1[4];
    for (int c = 0; c < 4; ++c)
        acc0[c] = acc1[c] = _mm256_setzero_ps();
    // The four rows are usually contiguous, and so are the next four: ask for the rows two groups
    // ahead while these are summed, two cache lines per step, so that memory keeps streaming.
    const char* ahead = reinterpret_cast<const char*>(w[0] + 8 * count);
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm_prefetch(ahead + i * 8, _MM_HINT_T0);
        _mm_prefetch(ahead + i * 8 + 64, _MM_HINT_T0);
        const __m256 x0 = _mm256_loadu_ps(x + i);
        const __m256 x1 = _mm256_loadu_ps(x + i + 8);
        for (int c = 0; c < 4; ++c) {
            acc0[c] = _mm256_fmadd_ps(x0, loadHalves(w[c] + i), acc0[c]);
            acc1[c] = _mm256_fmadd_ps(x1, loadHalves(w[c] + i + 8), acc1[c]);
        }
    }
    for (; i + 8 <= count; i += 8) {
        const __m256 x0 = _mm256_loadu_ps(x + i);
        for (int c = 0; c < 4; ++c)
            acc0[c] = _mm256_fmadd_ps(x0, loadHalves(w[c] + i), acc0[c]);
    }
    for (int c = 0; c < 4; ++c) {
        float result = sumLanes(acc0[c], acc1[c]);
        for (int64_t j = i; j < count; ++j)
            result += x[j] * halfToFloatSoftware(w[c][j]);
        out[c] = result;
    }
}

// How far ahead of its reads a pass over interleaved rows asks for memory: far enough to cover
// the memory's latency at the rate one core reads, near enough that the lines are still in the
// first-level cache when their turn comes.
constexpr int64_t kStreamAheadBytes = 4096;

// dotHalf4F16c over one interleaved group (`count` a multiple of kRowRun): the same sums, read
// as one sequential stream.
__attribute__((target("avx2,f16c,fma"))) void dotHalf4InterleavedF16c(const float* x, const uint16_t* group,
                                                                      int64_t count, float out[4]) {
    __m256 acc0[4], acc1[4];
    for (int c = 0; c < 4; ++c)
        acc0[c] = acc1[c] = _mm256_setzero_ps();
    const char* ahead = reinterpret_cast<const char*>(group) + kStreamAheadBytes;
    for (int64_t i = 0; i < count; i += kRowRun) {
        _mm_prefetch(ahead + i * 8, _MM_HINT_T0);
        _mm_prefetch(ahead + i * 8 + 64, _MM_HINT_T0);
        const __m256 x0 = _mm256_loadu_ps(x + i);
        const __m256 x1 = _mm256_loadu_ps(x + i + 8);
        const uint16_t* runs = group + i * kRowGroup;
        for (int c = 0; c < 4; ++c) {
            acc0[c] = _mm256_fmadd_ps(x0, loadHalves(runs + c * kRowRun), acc0[c]);
            acc1[c] = _mm256_fmadd_ps(x1, loadHalves(runs + c * kRowRun + 8), acc1[c]);
        }
    }
    for (int c = 0; c < 4; ++c)
        out[c] = sumLanes(acc0[c], acc1[c]);
}

// dotHalfF16c over one row of an interleaved group, whose runs lie kRowGroup runs apart.
__attribute__((target("avx2,f16c,fma"))) float dotHalfInterleavedRowF16c(const float* x, const uint16_t* row,
                                                                         int64_t count) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    for (int64_t i = 0; i < count; i += kRowRun) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), loadHalves(row + i * kRowGroup), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8), loadHalves(row + i * kRowGroup + 8), acc1);
    }
    return sumLanes(acc0, acc1);
}

__attribute__((target("avx2,f16c,fma"))) void tiledScoresF16c(const float* query, const uint16_t* tiled, int64_t frames,
                                                              int64_t depth, float scale, float* scores) {
    constexpr int kLanes = int(kKeyTile / 8);
    const __m256 factor = _mm256_set1_ps(scale);
    for (int64_t j0 = 0; j0 < frames; j0 += kKeyTile) {
        const uint16_t* tile = tiled + j0 * depth;
        __m256 acc[kLanes];
        for (auto& lane : acc)
            lane = _mm256_setzero_ps();
        for (int64_t i = 0; i < depth; ++i) {
            const __m256 q = _mm256_broadcast_ss(query + i);
            const uint16_t* row = tile + i * kKeyTile;
            for (int v = 0; v < kLanes; ++v)
                acc[v] = _mm256_fmadd_ps(q, loadHalves(row + 8 * v), acc[v]);
        }
        alignas(32) float scaled[kKeyTile];
        const int64_t n = std::min(kKeyTile, frames - j0);
        float* target = n == kKeyTile ? scores + j0 : scaled;
        for (int v = 0; v < kLanes; ++v)
            _mm256_storeu_ps(target + 8 * v, _mm256_mul_ps(acc[v], factor));
        if (n < kKeyTile)
            std::copy_n(scaled, n, scores + j0);
    }
}

// Columns [0, 8 * V) of a weighted sum of rows `depth` floats apart.
template <int V>
__attribute__((target("avx2,f16c,fma"))) void weightedSumF16c(const float* weights, const uint16_t* values,
                                                              int64_t frames, int64_t depth, float* out) {
    __m256 acc[V];
    for (auto& lane : acc)
        lane = _mm256_setzero_ps();
    for (int64_t j = 0; j < frames; ++j) {
        const __m256 p = _mm256_broadcast_ss(weights + j);
        const uint16_t* row = values + j * depth;
        for (int v = 0; v < V; ++v)
            acc[v] = _mm256_fmadd_ps(p, loadHalves(row + 8 * v), acc[v]);
    }
    for (int v = 0; v < V; ++v)
        _mm256_storeu_ps(out + 8 * v, acc[v]);
}

__attribute__((target("avx2,fma"))) float dotFloatAvx2(const float* a, const float* b, int64_t count) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    for (; i + 8 <= count; i += 8)
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    const __m256 acc = _mm256_add_ps(acc0, acc1);
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    sum = _mm_hadd_ps(sum, sum);
    sum = _mm_hadd_ps(sum, sum);
    float result = _mm_cvtss_f32(sum);
    for (; i < count; ++i)
        result += a[i] * b[i];
    return result;
}

// Cephes-style exp over 8 lanes: range reduction by ln 2, degree-6 polynomial; within 2 ulp of
// expf for the inputs the softmax sees (<= 0).
__attribute__((target("avx2,fma"))) __m256 exp8(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.3f)), _mm256_set1_ps(88.3f));
    __m256 fx = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f));
    fx = _mm256_floor_ps(fx);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(exponent));
}

// Returns the sum of the exponentials written.
__attribute__((target("avx2,fma"))) double expShiftedAvx2(float* values, int64_t count, float shift) {
    const __m256 s = _mm256_set1_ps(shift);
    __m256 acc = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(values + i), s));
        _mm256_storeu_ps(values + i, e);
        acc = _mm256_add_ps(acc, e);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc);
    double sum = 0.0;
    for (const float lane : lanes)
        sum += lane;
    for (; i < count; ++i) {
        values[i] = std::exp(values[i] - shift);
        sum += values[i];
    }
    return sum;
}

// The largest value; max is exact, so the order it is taken in does not matter.
__attribute__((target("avx2"))) float maximumAvx2(const float* values, int64_t count) {
    __m256 acc = _mm256_set1_ps(-INFINITY);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        acc = _mm256_max_ps(acc, _mm256_loadu_ps(values + i));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc);
    float maximum = -INFINITY;
    for (const float lane : lanes)
        maximum = std::max(maximum, lane);
    for (; i < count; ++i)
        maximum = std::max(maximum, values[i]);
    return maximum;
}

__attribute__((target("avx2"))) void scaleAvx2(float* values, int64_t count, float factor) {
    const __m256 f = _mm256_set1_ps(factor);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(values + i, _mm256_mul_ps(_mm256_loadu_ps(values + i), f));
    for (; i < count; ++i)
        values[i] *= factor;
}

// GELU through tanh(u) = 1 - 2 / (exp(2u) + 1).
__attribute__((target("avx2,fma"))) void geluAvx2(float* values, int64_t count) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 c0 = _mm256_set1_ps(0.79788456080286535588f);
    const __m256 c1 = _mm256_set1_ps(0.044715f);
    const __m256 high = _mm256_set1_ps(10.0f);
    const __m256 low = _mm256_set1_ps(-10.0f);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        const __m256 u = _mm256_mul_ps(_mm256_mul_ps(c0, v), _mm256_fmadd_ps(_mm256_mul_ps(c1, v), v, one));
        const __m256 e = exp8(_mm256_mul_ps(two, u));
        const __m256 tanh = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(e, one)));
        __m256 g = _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, tanh));
        g = _mm256_blendv_ps(g, v, _mm256_cmp_ps(v, high, _CMP_GE_OQ));
        g = _mm256_blendv_ps(g, _mm256_setzero_ps(), _mm256_cmp_ps(v, low, _CMP_LE_OQ));
        _mm256_storeu_ps(values + i, g);
    }
    geluScalar(values + i, count - i);
}

bool hasF16c() {
    static const bool supported =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma");
    return supported;
}
#else
bool hasF16c() {
    return false;
}
#endif

float dotHalf(const float* x, const uint16_t* w, int64_t count) {
#ifdef WHISPER_X86
    if (hasF16c())
        return dotHalfF16c(x, w, count);
#endif
    float sum = 0.0f;
    for (int64_t i = 0; i < count; ++i)
        sum += x[i] * halfToFloatSoftware(w[i]);
    return sum;
}

constexpr int64_t kFewRowsWorkPerPart = 32768;

// The column of one output of weightedSum() from `column` on, summed the way one lane of
// weightedSumAvx2 sums it.
void weightedSumColumns(const float* weights, const uint16_t* values, int64_t frames, int64_t depth, float* out,
                        int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
        float acc = 0.0f;
        for (int64_t j = 0; j < frames; ++j)
            acc = std::fma(weights[j], halfToFloatSoftware(values[j * depth + i]), acc);
        out[i] = acc;
    }
}

} // namespace

float halfToFloat(uint16_t half) {
    return halfToFloatSoftware(half);
}

void halfToFloat(const uint16_t* in, float* out, int64_t count) {
#ifdef WHISPER_X86
    if (hasF16c()) {
        halfToFloatF16c(in, out, count);
        return;
    }
#endif
    for (int64_t i = 0; i < count; ++i)
        out[i] = halfToFloatSoftware(in[i]);
}

uint16_t floatToHalf(float value) {
    return floatToHalfSoftware(value);
}

void floatToHalf(const float* in, uint16_t* out, int64_t count) {
#ifdef WHISPER_X86
    if (hasF16c()) {
        floatToHalfF16c(in, out, count);
        return;
    }
#endif
    for (int64_t i = 0; i < count; ++i)
        out[i] = floatToHalfSoftware(in[i]);
}

float dot(const float* a, const float* b, int64_t count) {
#ifdef WHISPER_X86
    if (hasF16c())
        return dotFloatAvx2(a, b, count);
#endif
    float sum = 0.0f;
    for (int64_t i = 0; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

void tileKeys(const float* keys, int64_t frames, int64_t stride, int64_t column, int64_t depth, uint16_t* tiled) {
    const int64_t padded = tiledFrames(frames);
    std::vector<uint16_t> key(size_t(depth), 0);
    for (int64_t j = 0; j < padded; ++j) {
        uint16_t* lane = tiled + (j / kKeyTile) * kKeyTile * depth + j % kKeyTile;
        if (j < frames)
            floatToHalf(keys + j * stride + column, key.data(), depth);
        else
            std::fill(key.begin(), key.end(), uint16_t(0));
        for (int64_t i = 0; i < depth; ++i)
            lane[i * kKeyTile] = key[size_t(i)];
    }
}

void tiledScores(const float* query, const uint16_t* tiled, int64_t frames, int64_t depth, float scale, float* scores) {
#ifdef WHISPER_X86
    if (hasF16c()) {
        tiledScoresF16c(query, tiled, frames, depth, scale, scores);
        return;
    }
#endif
    for (int64_t j = 0; j < frames; ++j) {
        const uint16_t* lane = tiled + (j / kKeyTile) * kKeyTile * depth + j % kKeyTile;
        float acc = 0.0f;
        for (int64_t i = 0; i < depth; ++i)
            acc = std::fma(query[i], halfToFloatSoftware(lane[i * kKeyTile]), acc);
        scores[j] = acc * scale;
    }
}

void weightedSum(const float* weights, const uint16_t* values, int64_t frames, int64_t depth, float* out) {
    int64_t column = 0;
#ifdef WHISPER_X86
    if (hasF16c()) {
        for (; column + 64 <= depth; column += 64)
            weightedSumF16c<8>(weights, values + column, frames, depth, out + column);
        for (; column + 32 <= depth; column += 32)
            weightedSumF16c<4>(weights, values + column, frames, depth, out + column);
        for (; column + 16 <= depth; column += 16)
            weightedSumF16c<2>(weights, values + column, frames, depth, out + column);
        for (; column + 8 <= depth; column += 8)
            weightedSumF16c<1>(weights, values + column, frames, depth, out + column);
    }
#endif
    weightedSumColumns(weights, values, frames, depth, out, column, depth);
}

namespace {

// Rows of `weight` before this one lie in whole interleaved groups; from it on, one after another.
int64_t firstSeparateRow(const WhisperTensor& weight) {
    return weight.layout == WhisperRowLayout::interleaved ? weight.rows() / kRowGroup * kRowGroup : 0;
}

// Where row `row` (in a whole group) of an interleaved weight starts: its first run.
const uint16_t* interleavedRow(const WhisperTensor& weight, int64_t row) {
    return weight.f16.data() + (row / kRowGroup) * kRowGroup * weight.columns() + (row % kRowGroup) * kRowRun;
}

} // namespace

void interleaveRows(WhisperTensor& weight) {
    const int64_t k = weight.columns();
    if (!weight.isF16 || weight.layout == WhisperRowLayout::interleaved || k % kRowRun != 0 || !hasF16c())
        return;
    std::vector<uint16_t> group(size_t(kRowGroup * k));
    for (int64_t first = 0; first + kRowGroup <= weight.rows(); first += kRowGroup) {
        uint16_t* rows = weight.f16.data() + first * k;
        for (int64_t r = 0; r < kRowGroup; ++r)
            for (int64_t i = 0; i < k; i += kRowRun)
                std::copy_n(rows + r * k + i, kRowRun, group.data() + i * kRowGroup + r * kRowRun);
        std::copy(group.begin(), group.end(), rows);
    }
    weight.layout = WhisperRowLayout::interleaved;
}

void widenRows(const WhisperTensor& weight, int64_t width, int64_t begin, int64_t end, float* out) {
    const int64_t k = width;
    if (!weight.isF16) {
        std::copy(weight.f32.data() + begin * k, weight.f32.data() + end * k, out);
        return;
    }
    int64_t row = begin;
    for (const int64_t grouped = std::min(end, firstSeparateRow(weight)); row < grouped; ++row) {
        const uint16_t* runs = interleavedRow(weight, row);
        for (int64_t i = 0; i < k; i += kRowRun)
            halfToFloat(runs + i * kRowGroup, out + (row - begin) * k + i, kRowRun);
    }
    if (row < end)
        halfToFloat(weight.f16.data() + row * k, out + (row - begin) * k, (end - row) * k);
}

void linearFewRowsColumns(const float* x, int64_t rows, int64_t width, const WhisperTensor& weight,
                          const WhisperTensor* bias, float* y, int64_t stride, int64_t begin, int64_t end) {
    const int64_t k = width;
    auto store = [&](int64_t row, int64_t column, float value) {
        y[row * stride + column] = value + (bias ? bias->f32[size_t(column)] : 0.0f);
    };
#ifdef WHISPER_X86
    if (weight.isF16 && hasF16c()) {
        // Interleaving only happens where F16C is there to read it.
        for (const int64_t grouped = std::min(end, firstSeparateRow(weight)); begin < grouped;) {
            if (begin % kRowGroup == 0 && begin + kRowGroup <= grouped) {
                const uint16_t* group = interleavedRow(weight, begin);
                for (int64_t r = 0; r < rows; ++r) {
                    float values[4];
                    dotHalf4InterleavedF16c(x + r * k, group, k, values);
                    for (int c = 0; c < 4; ++c)
                        store(r, begin + c, values[c]);
                }
                begin += kRowGroup;
            } else {
                for (int64_t r = 0; r < rows; ++r)
                    store(r, begin, dotHalfInterleavedRowF16c(x + r * k, interleavedRow(weight, begin), k));
                ++begin;
            }
        }
        for (; begin + 4 <= end; begin += 4) {
            const uint16_t* const w[4] = {weight.f16.data() + begin * k, weight.f16.data() + (begin + 1) * k,
                                          weight.f16.data() + (begin + 2) * k, weight.f16.data() + (begin + 3) * k};
            for (int64_t r = 0; r < rows; ++r) {
                float values[4];
                dotHalf4F16c(x + r * k, w, k, values);
                for (int c = 0; c < 4; ++c)
                    store(r, begin + c, values[c]);
            }
        }
    }
#endif
    for (int64_t j = begin; j < end; ++j) {
        for (int64_t r = 0; r < rows; ++r) {
            const float* xr = x + r * k;
            store(r, j,
                  weight.isF16 ? dotHalf(xr, weight.f16.data() + j * k, k) : dot(xr, weight.f32.data() + j * k, k));
        }
    }
}

void linear(WhisperThreadPool& pool, const float* x, int64_t rows, int64_t width, const WhisperTensor& weight,
            const WhisperTensor* bias, float* y, std::vector<float>& scratch) {
    const int64_t k = width;
    const int64_t n = weight.elementCount() / width;
    if (rows <= 0)
        return;
    if (rows <= kFewRows) {
        // A part below some 32k multiply-adds takes less time than handing it to another thread.
        // Parts start on whole groups of rows, which an interleaved weight takes in one pass.
        const int64_t grain = std::max<int64_t>(64, kFewRowsWorkPerPart / std::max<int64_t>(1, k * rows));
        const int64_t groups = (n + kRowGroup - 1) / kRowGroup;
        pool.parallelFor(groups, grain / kRowGroup, [&](int64_t begin, int64_t end) {
            linearFewRowsColumns(x, rows, k, weight, bias, y, n, begin * kRowGroup, std::min(n, end * kRowGroup));
        });
        return;
    }
    if (weight.isF16 && scratch.size() < size_t(n * k))
        scratch.resize(size_t(n * k));
    // Each part widens its own rows of W (disjoint parts of the scratch) and multiplies them.
    pool.parallelFor(n, 32, [&](int64_t begin, int64_t end) {
        const float* w = weight.f32.data() + begin * k;
        if (weight.isF16) {
            widenRows(weight, k, begin, end, scratch.data() + begin * k);
            w = scratch.data() + begin * k;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(end - begin), int(k), 1.0f, x, int(k), w,
                    int(k), 0.0f, y + begin, int(n));
    });
    if (bias) {
        const float* b = bias->f32.data();
        pool.parallelFor(rows, 16, [&](int64_t begin, int64_t end) {
            for (int64_t r = begin; r < end; ++r)
                for (int64_t j = 0; j < n; ++j)
                    y[r * n + j] += b[j];
        });
    }
}

void layerNorm(const float* x, int64_t rows, int64_t width, const WhisperTensor& weight, const WhisperTensor& bias,
               float* y) {
    const float* w = weight.f32.data();
    const float* b = bias.f32.data();
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * width;
        float* out = y + r * width;
        double sum = 0.0;
        for (int64_t i = 0; i < width; ++i)
            sum += in[i];
        const float mean = float(sum / double(width));
        double squares = 0.0;
        for (int64_t i = 0; i < width; ++i) {
            const float d = in[i] - mean;
            squares += double(d) * d;
        }
        const float scale = float(1.0 / std::sqrt(squares / double(width) + 1e-5));
        for (int64_t i = 0; i < width; ++i)
            out[i] = (in[i] - mean) * scale * w[i] + b[i];
    }
}

void gelu(float* values, int64_t count) {
#ifdef WHISPER_X86
    if (hasF16c()) {
        geluAvx2(values, count);
        return;
    }
#endif
    geluScalar(values, count);
}

void softmax(float* values, int64_t count) {
#ifdef WHISPER_X86
    if (hasF16c()) {
        const float maximum = maximumAvx2(values, count);
        scaleAvx2(values, count, float(1.0 / expShiftedAvx2(values, count, maximum)));
        return;
    }
#endif
    float maximum = -INFINITY;
    for (int64_t i = 0; i < count; ++i)
        maximum = std::max(maximum, values[i]);
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        values[i] = std::exp(values[i] - maximum);
        sum += values[i];
    }
    const float inverse = float(1.0 / sum);
    for (int64_t i = 0; i < count; ++i)
        values[i] *= inverse;
}

} // namespace pastframe::whisperkernels
