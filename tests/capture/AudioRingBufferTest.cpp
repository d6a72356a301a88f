#include "capture/AudioRingBuffer.h"
#include "capture/AudioFormatConverter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>
#include <stdexcept>

using namespace pastframe;

namespace {

struct ChunkSink {
    std::vector<AudioChunkPayload> chunks;
    AudioRingBuffer::ChunkHandler handler() {
        return [this](AudioChunkPayload chunk) { chunks.push_back(std::move(chunk)); };
    }
};

std::vector<float> ramp(std::size_t count, float start) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), start);
    return samples;
}

} // namespace

TEST(AudioRingBufferTest, ChunkTakesTheBufferThatCrossesTheThresholdWholeAndNextBufferStartsAFreshChunk) {
    pastframe::testing::ManualClock clock;
    ChunkSink sink;
    AudioRingBuffer buffer(AudioSource::system, 10.0, sink.handler(), clock);
    ASSERT_EQ(buffer.flushFrames(), 160000);

    const Date firstStart = clock.now();
    std::vector<float> all;
    for (int i = 0; i < 118; ++i) {
        const auto samples = ramp(1365, static_cast<float>(i * 1365));
        all.insert(all.end(), samples.begin(), samples.end());
        buffer.append(samples);
        if (i < 117) {
            EXPECT_TRUE(sink.chunks.empty()) << "buffer " << i;
        }
        clock.advance(1365 / 16000.0);
    }
    ASSERT_EQ(sink.chunks.size(), 1u);
    const auto& chunk = sink.chunks[0];
    EXPECT_EQ(chunk.pcm.size(), 161070u);
    EXPECT_DOUBLE_EQ(chunk.duration, 10.066875);
    EXPECT_EQ(chunk.source, AudioSource::system);
    EXPECT_EQ(chunk.startedAt, firstStart);
    EXPECT_EQ(chunk.pcm, all) << "samples must arrive in order, none lost or repeated";

    const Date secondStart = clock.now();
    buffer.append(ramp(1365, 0));
    buffer.flushRemaining();
    ASSERT_EQ(sink.chunks.size(), 2u);
    EXPECT_EQ(sink.chunks[1].pcm.size(), 1365u);
    EXPECT_EQ(sink.chunks[1].startedAt, secondStart);
    EXPECT_NE(sink.chunks[1].id, chunk.id);
}

TEST(AudioRingBufferTest, RemainderIsDeliveredOnceHoweverShort) {
    ChunkSink sink;
    AudioRingBuffer buffer(AudioSource::microphone, 10.0, sink.handler());

    buffer.flushRemaining();
    EXPECT_TRUE(sink.chunks.empty()) << "an empty buffer delivers nothing";

    const float one = 0.25f;
    buffer.append(std::span<const float>(&one, 1));
    buffer.flushRemaining();
    ASSERT_EQ(sink.chunks.size(), 1u);
    EXPECT_EQ(sink.chunks[0].pcm, std::vector<float>{0.25f});
    EXPECT_DOUBLE_EQ(sink.chunks[0].duration, 0.0000625);
    EXPECT_EQ(sink.chunks[0].source, AudioSource::microphone);

    buffer.flushRemaining();
    EXPECT_EQ(sink.chunks.size(), 1u) << "a second flush right after delivers nothing";

    buffer.append({});
    buffer.flushRemaining();
    EXPECT_EQ(sink.chunks.size(), 1u) << "an empty buffer starts no chunk";
}

TEST(AudioRingBufferTest, IntervalOfZeroOrLessDeliversEveryBufferAsItsOwnChunk) {
    for (const double seconds : {0.0, -3.0, 0.00001}) {
        ChunkSink sink;
        AudioRingBuffer buffer(AudioSource::system, seconds, sink.handler());
        EXPECT_EQ(buffer.flushFrames(), 0) << seconds;
        buffer.append(ramp(7, 1));
        buffer.append(ramp(3, 1));
        ASSERT_EQ(sink.chunks.size(), 2u) << seconds;
        EXPECT_EQ(sink.chunks[0].pcm.size(), 7u);
        EXPECT_EQ(sink.chunks[1].pcm.size(), 3u);
    }
}

TEST(AudioRingBufferTest, RefusesIntervalsWithoutAUsableSampleCount) {
    for (const double seconds : {std::nan(""), double(INFINITY), -double(INFINITY), 1e9})
        EXPECT_THROW(AudioRingBuffer(AudioSource::system, seconds, {}), std::invalid_argument) << seconds;
    EXPECT_EQ(AudioRingBuffer::flushFramesFor(1.00005), 16000) << "truncated toward zero";
}

TEST(AudioRingBufferTest, EveryChunkHasAFreshIdentifier) {
    ChunkSink sink;
    AudioRingBuffer buffer(AudioSource::system, 0.001, sink.handler());
    for (int i = 0; i < 20; ++i)
        buffer.append(ramp(16, 0));
    std::set<QString> ids;
    for (const auto& chunk : sink.chunks)
        ids.insert(chunk.id.toString());
    EXPECT_EQ(ids.size(), 20u);
}

// 48 kHz stereo buffers of 4095 frames (what a server delivers in ~85 ms) converted and
// buffered as a capturer does: every full chunk holds at least the interval and at most one
// converted buffer more, and no sample is lost between chunks or at the end.
// Half a minute of audio is no event: what a user's log shows stays silent while it runs.
TEST(AudioRingBufferTest, ConvertedStereoBuffersMakeChunksOfAtLeastTheIntervalWithNothingLost) {
    pastframe::testing::LogCapture log;
    ChunkSink sink;
    AudioRingBuffer buffer(AudioSource::system, 10.0, sink.handler());
    auto converter = AudioFormatConverter::create(48000, 2);
    ASSERT_TRUE(converter);

    std::size_t produced = 0;
    std::size_t largestBuffer = 0;
    const std::size_t frames = 4095;
    std::size_t frame = 0;
    for (int i = 0; i < 118 * 3; ++i) {
        std::vector<float> interleaved(frames * 2);
        for (std::size_t f = 0; f < frames; ++f, ++frame) {
            const float value =
                0.5f * static_cast<float>(std::sin(2 * M_PI * 300 * static_cast<double>(frame) / 48000));
            interleaved[2 * f] = value;
            interleaved[2 * f + 1] = value;
        }
        const auto converted = convertToCanonical(interleaved, converter.get());
        ASSERT_TRUE(converted) << "buffer " << i;
        produced += converted->size();
        largestBuffer = std::max(largestBuffer, converted->size());
        buffer.append(*converted);
    }
    const auto tail = converter->finish();
    produced += tail.size();
    buffer.append(tail);
    buffer.flushRemaining();

    ASSERT_GE(sink.chunks.size(), 4u);
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < sink.chunks.size(); ++i) {
        const auto size = sink.chunks[i].pcm.size();
        delivered += size;
        if (i + 1 < sink.chunks.size()) {
            EXPECT_GE(size, 160000u) << "chunk " << i;
            EXPECT_LT(size, 160000u + largestBuffer) << "chunk " << i;
        }
    }
    EXPECT_EQ(delivered, produced);
    EXPECT_TRUE(log.eventsThatMatter().isEmpty()) << qPrintable(log.eventsThatMatter().join(QChar('\n')));
    // 48 kHz to 16 kHz keeps one sample in three; the resampler's tail brings back its delay.
    EXPECT_NEAR(static_cast<double>(produced), static_cast<double>(frame) / 3.0, 2.0);
    EXPECT_NEAR(static_cast<double>(largestBuffer), 1365.0, 1.0) << "a 4095-frame buffer converts to ~1365 samples";
}
