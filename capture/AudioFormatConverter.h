#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct SRC_STATE_tag;

namespace pastframe {

// Turns interleaved 32-bit float frames of one source format into canonical samples (16 kHz,
// mono): the channels are averaged, then a streaming resampler (libsamplerate) changes the
// rate. One converter serves every buffer of a capture run, so the resampler's filter state
// carries across buffers and the joins between them stay continuous. Not thread-safe: it is
// used on its capturer's queue only.
class AudioFormatConverter {
public:
    // Nothing when the resampler refuses the format (a rate outside what it can convert, no channels).
    static std::unique_ptr<AudioFormatConverter> create(double inputSampleRate, int channelCount);
    ~AudioFormatConverter();

    AudioFormatConverter(const AudioFormatConverter&) = delete;
    AudioFormatConverter& operator=(const AudioFormatConverter&) = delete;

    double inputSampleRate() const { return m_inputSampleRate; }
    int channelCount() const { return m_channelCount; }

    // Converts one buffer (a whole number of frames). The result may be empty while the
    // resampler fills its filter; nothing when the resampler reports an error.
    std::optional<std::vector<float>> convert(std::span<const float> interleaved);
    // Ends the stream: the samples the resampler still holds. Later calls give nothing.
    std::vector<float> finish();

    // The output capacity one pass needs for this many input frames.
    static std::size_t outputCapacity(std::size_t inputFrames, double inputSampleRate);

private:
    struct StateDeleter {
        void operator()(SRC_STATE_tag* state) const;
    };

    AudioFormatConverter(double inputSampleRate, int channelCount, SRC_STATE_tag* state);
    // `last` flushes what the resampler still holds.
    enum class Input { more, last };
    bool process(const float* mono, long frames, Input input, std::vector<float>& output);

    double m_inputSampleRate;
    int m_channelCount;
    std::unique_ptr<SRC_STATE_tag, StateDeleter> m_state;
    std::vector<float> m_mono;
    std::int64_t m_conversions = 0;
    bool m_failureSaid = false;
    bool m_finished = false;
};

// One conversion pass of a captured buffer to the canonical format: nothing without a
// converter, on a resampler error, or when the pass yielded no samples.
std::optional<std::vector<float>> convertToCanonical(std::span<const float> interleaved,
                                                     AudioFormatConverter* converter);

} // namespace pastframe
