#include "capture/AudioRingBuffer.h"

#include "engine/base/AppLogger.h"

#include <QUuid>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace pastframe {

namespace {

// A detail line once per this many accumulated samples (2 seconds).
constexpr std::int64_t kProgressLogSamples = 32000;
// Room reserved up front is capped so that a very long interval does not claim memory it may
// never use; below the cap steady-state appends never reallocate.
constexpr std::int64_t kMaxReservedSamples = 2 * 60 * 16000;

} // namespace

std::int64_t AudioRingBuffer::flushFramesFor(double flushSeconds) {
    if (!std::isfinite(flushSeconds))
        throw std::invalid_argument("the audio flush interval must be a finite number of seconds");
    const double frames = std::trunc(flushSeconds * kAudioSampleRate);
    if (frames > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("the audio flush interval is too long for one chunk");
    return frames <= 0 ? 0 : static_cast<std::int64_t>(frames);
}

AudioRingBuffer::AudioRingBuffer(AudioSource source, double flushSeconds, ChunkHandler onChunk, const Clock& clock)
    : m_source(source), m_onChunk(std::move(onChunk)), m_clock(clock), m_flushFrames(flushFramesFor(flushSeconds)),
      m_reserve(static_cast<std::size_t>(std::min(2 * m_flushFrames, kMaxReservedSamples))) {
    m_samples = emptySamples();
}

std::vector<float> AudioRingBuffer::emptySamples() const {
    std::vector<float> samples;
    samples.reserve(m_reserve);
    return samples;
}

void AudioRingBuffer::append(std::span<const float> samples) {
    if (samples.empty())
        return;
    bool startsChunk = false;
    std::int64_t count = 0;
    std::optional<std::pair<std::vector<float>, Date>> chunk;
    {
        std::lock_guard lock(m_mutex);
        if (!m_startedAt) {
            m_startedAt = m_clock.now();
            startsChunk = true;
        }
        m_samples.insert(m_samples.end(), samples.begin(), samples.end());
        count = static_cast<std::int64_t>(m_samples.size());
        if (count >= m_flushFrames) {
            chunk.emplace(std::exchange(m_samples, emptySamples()), *m_startedAt);
            m_startedAt.reset();
        }
    }
    const auto source = rawValue(m_source).toUtf8();
    // Details for --verbose: with audio on, these come every few seconds.
    if (startsChunk)
        qCDebug(AppLogger::capture(), "Audio ring buffer received first %s samples (flush at %lld)", source.constData(),
                static_cast<long long>(m_flushFrames));
    const auto appended = static_cast<std::int64_t>(samples.size());
    if ((count - appended) / kProgressLogSamples != count / kProgressLogSamples)
        qCDebug(AppLogger::capture(), "Audio ring buffer %s accumulated %lld / %lld samples", source.constData(),
                static_cast<long long>(count), static_cast<long long>(m_flushFrames));
    if (chunk)
        deliver(std::move(chunk->first), chunk->second);
}

void AudioRingBuffer::flushRemaining() {
    std::vector<float> samples;
    std::optional<Date> startedAt;
    {
        std::lock_guard lock(m_mutex);
        samples = std::exchange(m_samples, emptySamples());
        startedAt = std::exchange(m_startedAt, std::nullopt);
    }
    if (samples.empty() || !startedAt)
        return;
    deliver(std::move(samples), *startedAt);
}

void AudioRingBuffer::deliver(std::vector<float> samples, Date startedAt) {
    if (samples.empty())
        return;
    AudioChunkPayload payload;
    payload.id = QUuid::createUuid();
    payload.source = m_source;
    payload.startedAt = startedAt;
    payload.duration = static_cast<double>(samples.size()) / kAudioSampleRate;
    payload.pcm = std::move(samples);
    qCDebug(AppLogger::capture(), "Audio ring buffer flushing %s chunk: %lld samples (%fs)",
            rawValue(m_source).toUtf8().constData(), static_cast<long long>(payload.pcm.size()), payload.duration);
    if (m_onChunk)
        m_onChunk(std::move(payload));
}

} // namespace pastframe
