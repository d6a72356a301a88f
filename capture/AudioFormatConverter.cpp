#include "capture/AudioFormatConverter.h"

#include "engine/AudioChunkPayload.h"
#include "engine/base/AppLogger.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace pastframe {

namespace {

// Conversions are logged at the first and then every this many passes.
constexpr std::int64_t kConversionLogInterval = 100;
// Sinc interpolation keeps speech intact up to ~7 kHz at the 16 kHz output; the linear and
// zero-order-hold converters alias audibly.
constexpr int kConverterType = SRC_SINC_MEDIUM_QUALITY;

} // namespace

void AudioFormatConverter::StateDeleter::operator()(SRC_STATE_tag* state) const {
    src_delete(state);
}

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::create(double inputSampleRate, int channelCount) {
    if (!(inputSampleRate > 0) || !std::isfinite(inputSampleRate) || channelCount < 1 ||
        !src_is_valid_ratio(kAudioSampleRate / inputSampleRate))
        return nullptr;
    int error = 0;
    SRC_STATE* state = src_new(kConverterType, 1, &error);
    if (!state) {
        qCWarning(AppLogger::capture(), "Could not create the audio resampler: %s", src_strerror(error));
        return nullptr;
    }
    return std::unique_ptr<AudioFormatConverter>(new AudioFormatConverter(inputSampleRate, channelCount, state));
}

AudioFormatConverter::AudioFormatConverter(double inputSampleRate, int channelCount, SRC_STATE_tag* state)
    : m_inputSampleRate(inputSampleRate), m_channelCount(channelCount), m_state(state) {}

AudioFormatConverter::~AudioFormatConverter() = default;

std::size_t AudioFormatConverter::outputCapacity(std::size_t inputFrames, double inputSampleRate) {
    const double capacity = static_cast<double>(inputFrames) * (kAudioSampleRate / inputSampleRate) + 1024.0;
    return std::max<std::size_t>(static_cast<std::size_t>(capacity), 1024);
}

bool AudioFormatConverter::process(const float* mono, long frames, Input input, std::vector<float>& output) {
    SRC_DATA data{};
    data.src_ratio = kAudioSampleRate / m_inputSampleRate;
    data.end_of_input = input == Input::last ? 1 : 0;
    long consumed = 0;
    // A pass normally fits the capacity at once; the loop only guards against a resampler
    // that stops early because its output is full.
    for (;;) {
        const std::size_t capacity = outputCapacity(static_cast<std::size_t>(frames - consumed), m_inputSampleRate);
        const std::size_t start = output.size();
        output.resize(start + capacity);
        // The library rejects a null input pointer even when no frames are given.
        static constexpr float kNoInput = 0;
        data.data_in = mono ? mono + consumed : &kNoInput;
        data.input_frames = frames - consumed;
        data.data_out = output.data() + start;
        data.output_frames = static_cast<long>(capacity);
        if (const int error = src_process(m_state.get(), &data); error != 0) {
            output.resize(start);
            // A resampler that fails once fails again at every buffer, many a second: said once per stream.
            if (!std::exchange(m_failureSaid, true))
                qCWarning(AppLogger::capture(), "Audio conversion failed: %s", src_strerror(error));
            else
                qCDebug(AppLogger::capture(), "Audio conversion failed again: %s", src_strerror(error));
            return false;
        }
        output.resize(start + static_cast<std::size_t>(data.output_frames_gen));
        consumed += data.input_frames_used;
        if (consumed >= frames && (input == Input::more || data.output_frames_gen == 0))
            return true;
        if (data.input_frames_used == 0 && data.output_frames_gen == 0)
            return true;
    }
}

std::optional<std::vector<float>> AudioFormatConverter::convert(std::span<const float> interleaved) {
    if (m_finished)
        return std::vector<float>{};
    const std::size_t channels = static_cast<std::size_t>(m_channelCount);
    const std::size_t frames = interleaved.size() / channels;
    m_mono.resize(frames);
    if (channels == 1) {
        std::copy_n(interleaved.begin(), frames, m_mono.begin());
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            m_mono[i] = sum * scale;
        }
    }
    std::vector<float> output;
    output.reserve(outputCapacity(frames, m_inputSampleRate));
    const bool ok = process(m_mono.data(), static_cast<long>(frames), Input::more, output);
    const std::int64_t n = ++m_conversions;
    if (n == 1 || n % kConversionLogInterval == 0)
        qCDebug(AppLogger::capture(), "Conversion #%lld: in=%zuf@%fHz/%dch -> out=%zuf", static_cast<long long>(n),
                frames, m_inputSampleRate, m_channelCount, output.size());
    if (!ok)
        return std::nullopt;
    return output;
}

std::vector<float> AudioFormatConverter::finish() {
    std::vector<float> output;
    if (m_finished)
        return output;
    m_finished = true;
    process(nullptr, 0, Input::last, output);
    return output;
}

std::optional<std::vector<float>> convertToCanonical(std::span<const float> interleaved,
                                                     AudioFormatConverter* converter) {
    if (!converter)
        return std::nullopt;
    auto converted = converter->convert(interleaved);
    if (!converted || converted->empty())
        return std::nullopt;
    return converted;
}

} // namespace pastframe
