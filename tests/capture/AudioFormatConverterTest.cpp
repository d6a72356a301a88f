#include "capture/AudioFormatConverter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pastframe;

namespace {

std::vector<float> sine(double frequency, double rate, std::size_t frames, int channels, double amplitude = 0.5) {
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(f) / rate));
    return samples;
}

std::vector<float> convertInPieces(AudioFormatConverter& converter, const std::vector<float>& input,
                                   std::size_t piece) {
    std::vector<float> output;
    const auto step = piece * static_cast<std::size_t>(converter.channelCount());
    for (std::size_t offset = 0; offset < input.size(); offset += step) {
        const auto count = std::min(step, input.size() - offset);
        const auto converted = converter.convert(std::span<const float>(input.data() + offset, count));
        EXPECT_TRUE(converted);
        if (converted)
            output.insert(output.end(), converted->begin(), converted->end());
    }
    const auto tail = converter.finish();
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

} // namespace

TEST(AudioFormatConverterTest, SineResampledAcrossBufferJoinsMatchesOnePassAndStaysSmooth) {
    struct Case {
        double rate;
        int channels;
        std::size_t piece;
    };
    for (const Case c : {Case{48000, 2, 1365}, Case{44100, 2, 1024}, Case{48000, 1, 4096}, Case{22050, 1, 333}}) {
        const auto input = sine(440, c.rate, static_cast<std::size_t>(c.rate * 2), c.channels);
        auto pieces = AudioFormatConverter::create(c.rate, c.channels);
        auto whole = AudioFormatConverter::create(c.rate, c.channels);
        ASSERT_TRUE(pieces && whole);
        const auto chunked = convertInPieces(*pieces, input, c.piece);
        const auto onePass = convertInPieces(*whole, input, input.size());

        ASSERT_EQ(chunked.size(), onePass.size()) << c.rate;
        EXPECT_NEAR(static_cast<double>(chunked.size()), 2 * 16000.0, 2.0) << c.rate;
        float worst = 0;
        for (std::size_t i = 0; i < chunked.size(); ++i)
            worst = std::max(worst, std::abs(chunked[i] - onePass[i]));
        EXPECT_LT(worst, 1e-4f) << "joins at " << c.piece << " frames change the signal (" << c.rate << " Hz)";

        // Away from the start and the end, a 440 Hz sine at 16 kHz moves at most
        // 2*pi*440/16000*0.5 = 0.086 per sample; a seam would jump further.
        float largestStep = 0;
        for (std::size_t i = 1000; i + 1000 < chunked.size(); ++i)
            largestStep = std::max(largestStep, std::abs(chunked[i] - chunked[i - 1]));
        EXPECT_LT(largestStep, 0.09f) << c.rate;
        EXPECT_GT(largestStep, 0.08f) << "the tone must survive the conversion (" << c.rate << " Hz)";
    }
}

TEST(AudioFormatConverterTest, AveragesTheChannels) {
    auto converter = AudioFormatConverter::create(48000, 2);
    ASSERT_TRUE(converter);
    std::vector<float> input(48000 * 2);
    for (std::size_t f = 0; f < 48000; ++f) {
        input[2 * f] = 0.3f;
        input[2 * f + 1] = 0.1f;
    }
    const auto output = convertInPieces(*converter, input, 4096);
    ASSERT_GT(output.size(), 8000u);
    for (std::size_t i = 4000; i < 12000; ++i)
        ASSERT_NEAR(output[i], 0.2f, 1e-3f) << i;

    auto quad = AudioFormatConverter::create(16000, 4);
    ASSERT_TRUE(quad);
    const std::vector<float> frames(4 * 16000, 0.0f);
    std::vector<float> opposite = frames;
    for (std::size_t f = 0; f < 16000; ++f) {
        opposite[4 * f] = 0.8f;
        opposite[4 * f + 1] = -0.8f;
        opposite[4 * f + 2] = 0.4f;
        opposite[4 * f + 3] = 0.4f;
    }
    const auto mixed = convertInPieces(*quad, opposite, 1000);
    for (std::size_t i = 2000; i < 14000; ++i)
        ASSERT_NEAR(mixed[i], 0.2f, 1e-3f) << "four channels sum times 0.25";
}

TEST(AudioFormatConverterTest, RefusesFormatsItCannotConvert) {
    EXPECT_FALSE(AudioFormatConverter::create(0, 2));
    EXPECT_FALSE(AudioFormatConverter::create(-48000, 2));
    EXPECT_FALSE(AudioFormatConverter::create(std::nan(""), 2));
    EXPECT_FALSE(AudioFormatConverter::create(48000, 0));
    EXPECT_FALSE(AudioFormatConverter::create(16000.0 * 1000, 1)) << "beyond the resampler's ratio range";
    EXPECT_TRUE(AudioFormatConverter::create(16000, 1));
}

TEST(AudioFormatConverterTest, ConvertToCanonicalGivesNothingWithoutAConverterOrOutput) {
    const std::vector<float> input(4096, 0.1f);
    EXPECT_FALSE(convertToCanonical(input, nullptr));
    auto converter = AudioFormatConverter::create(48000, 1);
    EXPECT_FALSE(convertToCanonical({}, converter.get())) << "an empty pass yields nothing";
    EXPECT_TRUE(convertToCanonical(input, converter.get()));
    EXPECT_EQ(AudioFormatConverter::outputCapacity(4096, 48000), 2389u);
    EXPECT_EQ(AudioFormatConverter::outputCapacity(0, 48000), 1024u);
}

TEST(AudioFormatConverterTest, FinishGivesTheHeldSamplesOnce) {
    auto converter = AudioFormatConverter::create(44100, 1);
    const auto input = sine(300, 44100, 4410, 1);
    const auto converted = converter->convert(input);
    ASSERT_TRUE(converted);
    const auto tail = converter->finish();
    EXPECT_NEAR(static_cast<double>(converted->size() + tail.size()), 1600.0, 2.0);
    EXPECT_TRUE(converter->finish().empty());
    const auto after = converter->convert(input);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty()) << "a finished converter takes no more input";
}
