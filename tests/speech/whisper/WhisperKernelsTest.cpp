// The decoder's own kernels against plain double-precision sums: the f16 conversions both ways,
// the cross-attention over tiled f16 keys and contiguous f16 values (frame counts that do not fill
// the last tile, head depths the vector path does not cover), and the few-row products, whose
// four-column pass must give the bits the one-column pass gives.
#include "speech/whisper/WhisperKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace pastframe;
namespace k = pastframe::whisperkernels;

namespace {

std::vector<float> randomValues(size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values)
        v = value(random);
    return values;
}

// What a value becomes once stored as f16 and read back.
float throughHalf(float value) {
    return k::halfToFloat(k::floatToHalf(value));
}

struct HalfCase {
    float value;
    uint16_t half;
};

// Ties go to the even neighbour; values past 65504 round to infinity from 65520 on; subnormals,
// and the one that rounds up into the smallest normal.
const HalfCase kHalfCases[] = {
    {0.0f, 0x0000},
    {-0.0f, 0x8000},
    {1.0f, 0x3c00},
    {-2.5f, 0xc100},
    {1.0f + 1.0f / 2048, 0x3c00},               // halfway between 0x3c00 and 0x3c01: to even
    {1.0f + 3.0f / 2048, 0x3c02},               // halfway between 0x3c01 and 0x3c02: to even
    {1.0f + 1.0f / 2048 + 1.0f / 8192, 0x3c01}, // just past halfway
    {65504.0f, 0x7bff},
    {65519.0f, 0x7bff},
    {65520.0f, 0x7c00},
    {1e9f, 0x7c00},
    {-1e9f, 0xfc00},
    {std::ldexp(1.0f, -24), 0x0001},                         // the smallest subnormal
    {std::ldexp(1.0f, -25), 0x0000},                         // halfway to it: to even, zero
    {std::ldexp(3.0f, -25), 0x0002},                         // halfway between 1 and 2 units: to even
    {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -25), 0x0400}, // rounds up to the smallest normal
    {std::ldexp(1.0f, -30), 0x0000},
    {INFINITY, 0x7c00},
};

TEST(WhisperKernelsTest, FloatToHalfRoundsToNearestEvenBothOneByOneAndInBulk) {
    std::vector<float> values;
    for (const HalfCase& c : kHalfCases) {
        EXPECT_EQ(k::floatToHalf(c.value), c.half) << "value " << c.value;
        values.push_back(c.value);
    }
    // The bulk conversion takes the vector path for whole groups of eight and the single-value
    // one for the rest: both must agree with the table.
    std::vector<uint16_t> halves(values.size());
    k::floatToHalf(values.data(), halves.data(), int64_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(halves[i], kHalfCases[i].half) << "value " << values[i];

    std::mt19937 random(11);
    std::uniform_real_distribution<float> wide(-70000.0f, 70000.0f);
    std::vector<float> many(4099);
    for (float& v : many)
        v = wide(random) * std::ldexp(1.0f, int(random() % 40) - 30);
    std::vector<uint16_t> bulk(many.size());
    k::floatToHalf(many.data(), bulk.data(), int64_t(many.size()));
    for (size_t i = 0; i < many.size(); ++i)
        ASSERT_EQ(bulk[i], k::floatToHalf(many[i])) << "value " << many[i];
    EXPECT_TRUE(std::isnan(k::halfToFloat(k::floatToHalf(NAN))));
}

struct AttentionShape {
    int64_t frames, depth, heads;
};

class TiledAttentionTest : public ::testing::TestWithParam<AttentionShape> {};

TEST_P(TiledAttentionTest, ScoresAndWeightedSumMatchPlainSums) {
    const auto [frames, depth, heads] = GetParam();
    const int64_t stride = depth * heads;
    std::mt19937 random(7);
    const std::vector<float> keys = randomValues(size_t(frames * stride), random);
    const std::vector<float> values = randomValues(size_t(frames * depth), random);
    const std::vector<float> query = randomValues(size_t(depth), random);
    const float scale = 0.125f;

    for (int64_t h = 0; h < heads; ++h) {
        SCOPED_TRACE(::testing::Message() << "head " << h);
        std::vector<uint16_t> tiled(size_t(k::tiledFrames(frames) * depth), 0xd630); // -99
        k::tileKeys(keys.data(), frames, stride, h * depth, depth, tiled.data());
        // One more slot than there are frames: the kernel must not write past its scores.
        std::vector<float> scores(size_t(frames + 1), -7.0f);
        k::tiledScores(query.data(), tiled.data(), frames, depth, scale, scores.data());
        for (int64_t j = 0; j < frames; ++j) {
            double expected = 0.0;
            for (int64_t i = 0; i < depth; ++i)
                expected += double(query[size_t(i)]) * throughHalf(keys[size_t(j * stride + h * depth + i)]);
            ASSERT_NEAR(scores[size_t(j)], expected * scale, 1e-5) << "frame " << j;
        }
        EXPECT_EQ(scores[size_t(frames)], -7.0f);
    }

    std::vector<float> weights = randomValues(size_t(frames), random);
    std::vector<uint16_t> halfValues(values.size());
    k::floatToHalf(values.data(), halfValues.data(), int64_t(values.size()));
    std::vector<float> out(size_t(depth + 1), -7.0f);
    k::weightedSum(weights.data(), halfValues.data(), frames, depth, out.data());
    for (int64_t i = 0; i < depth; ++i) {
        double expected = 0.0;
        for (int64_t j = 0; j < frames; ++j)
            expected += double(weights[size_t(j)]) * throughHalf(values[size_t(j * depth + i)]);
        EXPECT_NEAR(out[size_t(i)], expected, 1e-4) << "column " << i;
    }
    EXPECT_EQ(out[size_t(depth)], -7.0f);
}

// Base-sized heads over a 30 s window; a partial last tile; the narrow heads of the test models;
// depths with a remainder below one vector.
INSTANTIATE_TEST_SUITE_P(Shapes, TiledAttentionTest,
                         ::testing::Values(AttentionShape{1500, 64, 8}, AttentionShape{70, 16, 4},
                                           AttentionShape{64, 32, 2}, AttentionShape{5, 12, 3},
                                           AttentionShape{129, 88, 1}));

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

WhisperTensor randomHalfWeight(int64_t width, int64_t rows, std::mt19937& random) {
    WhisperTensor weight;
    weight.ne = {width, rows, 1};
    weight.isF16 = true;
    std::uniform_int_distribution<int> mantissa(0, 0x3ff), exponent(10, 17), sign(0, 1);
    for (int64_t i = 0; i < width * rows; ++i)
        weight.f16.push_back(uint16_t(sign(random) << 15 | exponent(random) << 10 | mantissa(random)));
    return weight;
}

TEST(WhisperKernelsTest, InterleavedRowsGiveTheBitsOfTheFileOrder) {
    // Two whole groups and three rows past them; ranges that start and end inside groups, cover
    // only the rows past them, or only part of one group.
    constexpr int64_t kRows = 2, kWidth = 48, kColumns = 11;
    std::mt19937 random(5);
    const WhisperTensor separate = randomHalfWeight(kWidth, kColumns, random);
    WhisperTensor interleaved = separate;
    k::interleaveRows(interleaved);
    if (interleaved.layout != WhisperRowLayout::interleaved)
        GTEST_SKIP() << "this processor has no F16C, so weights keep the file's order";
    EXPECT_NE(interleaved.f16, separate.f16);
    const std::vector<float> x = randomValues(size_t(kRows * kWidth), random);

    const std::pair<int64_t, int64_t> ranges[] = {{0, 11}, {1, 10}, {3, 9}, {4, 8}, {5, 6}, {8, 11}, {2, 4}};
    for (const auto& [begin, end] : ranges) {
        SCOPED_TRACE(::testing::Message() << "columns " << begin << " to " << end);
        std::vector<float> expected(size_t(kRows * kColumns), 0.0f), got(size_t(kRows * kColumns), 0.0f);
        k::linearFewRowsColumns(x.data(), kRows, kWidth, separate, nullptr, expected.data(), kColumns, begin, end);
        k::linearFewRowsColumns(x.data(), kRows, kWidth, interleaved, nullptr, got.data(), kColumns, begin, end);
        for (size_t at = 0; at < got.size(); ++at)
            EXPECT_EQ(bitsOf(got[at]), bitsOf(expected[at])) << "output " << at;

        std::vector<float> widened(size_t((end - begin) * kWidth));
        k::widenRows(interleaved, kWidth, begin, end, widened.data());
        for (int64_t i = 0; i < (end - begin) * kWidth; ++i)
            ASSERT_EQ(widened[size_t(i)], k::halfToFloat(separate.f16[size_t(begin * kWidth + i)])) << "value " << i;
    }
}

TEST(WhisperKernelsTest, FewRowProductsGiveTheSameBitsWhateverColumnsArePassedTogether) {
    // 7 columns: one four-column pass and three single ones; a width that leaves both tails.
    constexpr int64_t kRows = 3, kWidth = 100, kColumns = 7;
    std::mt19937 random(3);
    const WhisperTensor weight = randomHalfWeight(kWidth, kColumns, random);
    WhisperTensor bias;
    bias.ne = {kColumns, 1, 1};
    for (const float v : randomValues(size_t(kColumns), random))
        bias.f32.push_back(v);
    const std::vector<float> x = randomValues(size_t(kRows * kWidth), random);

    std::vector<float> together(size_t(kRows * kColumns)), apart(size_t(kRows * kColumns));
    k::linearFewRowsColumns(x.data(), kRows, kWidth, weight, &bias, together.data(), kColumns, 0, kColumns);
    for (int64_t j = 0; j < kColumns; ++j)
        k::linearFewRowsColumns(x.data(), kRows, kWidth, weight, &bias, apart.data(), kColumns, j, j + 1);
    for (int64_t r = 0; r < kRows; ++r) {
        for (int64_t j = 0; j < kColumns; ++j) {
            const size_t at = size_t(r * kColumns + j);
            EXPECT_EQ(bitsOf(together[at]), bitsOf(apart[at])) << "row " << r << ", column " << j;
            double expected = bias.f32[size_t(j)];
            for (int64_t i = 0; i < kWidth; ++i)
                expected += double(x[size_t(r * kWidth + i)]) * k::halfToFloat(weight.f16[size_t(j * kWidth + i)]);
            EXPECT_NEAR(together[at], expected, 1e-3 * std::max(1.0, std::fabs(expected)));
        }
    }
}

} // namespace
