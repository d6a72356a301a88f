#pragma once

#include "engine/AudioChunkPayload.h"
#include "engine/base/Clock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace pastframe {

// Collects one source's 16 kHz mono samples and cuts them into chunks of at least the flush
// interval: the buffer that crosses the threshold goes into the chunk whole, so a chunk never
// splits a converted buffer and nothing carries over to the next one. One per source and run.
class AudioRingBuffer {
public:
    using ChunkHandler = std::function<void(AudioChunkPayload)>;

    // Throws std::invalid_argument when the interval is not finite or its chunk would not fit
    // 32-bit sample counts.
    AudioRingBuffer(AudioSource source, double flushSeconds, ChunkHandler onChunk,
                    const Clock& clock = SystemClock::shared());

    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    // Adds canonical samples; delivers a chunk (on this thread, outside the lock) when the
    // accumulated count reaches the threshold.
    void append(std::span<const float> samples);
    // Delivers whatever is accumulated, however short, and empties the buffer.
    void flushRemaining();

    AudioSource source() const { return m_source; }
    std::int64_t flushFrames() const { return m_flushFrames; }

    static std::int64_t flushFramesFor(double flushSeconds);

private:
    // Builds one chunk and hands it to the handler. (Not called emit: Qt defines that as a macro.)
    void deliver(std::vector<float> samples, Date startedAt);
    std::vector<float> emptySamples() const;

    const AudioSource m_source;
    const ChunkHandler m_onChunk;
    const Clock& m_clock;
    const std::int64_t m_flushFrames;
    const std::size_t m_reserve;

    std::mutex m_mutex;
    std::vector<float> m_samples;
    std::optional<Date> m_startedAt;
};

} // namespace pastframe
