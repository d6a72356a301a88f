#include "speech/whisper/WhisperMel.h"

#include "speech/whisper/WhisperThreadPool.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pastframe {

namespace {

constexpr int kN = WhisperMel::kWindowLength;

// sin/cos of 2*pi*i/400 for the window length's own FFT; smaller sub-transforms step through it.
struct Twiddles {
    std::array<float, kN> sinValues{};
    std::array<float, kN> cosValues{};
    std::array<float, kN> hann{};
    Twiddles() {
        for (int i = 0; i < kN; ++i) {
            const double theta = (2.0 * M_PI * i) / kN;
            sinValues[size_t(i)] = std::sin(float(theta));
            cosValues[size_t(i)] = std::cos(float(theta));
            hann[size_t(i)] = float(0.5 * (1.0 - std::cos(float(theta))));
        }
    }
};

const Twiddles& twiddles() {
    static const Twiddles table;
    return table;
}

// Plain DFT for the odd length (25) at the bottom of the recursion.
void dft(const float* in, int n, float* out, const Twiddles& t) {
    const int step = kN / n;
    for (int k = 0; k < n; ++k) {
        float re = 0.0f;
        float im = 0.0f;
        for (int j = 0; j < n; ++j) {
            const int index = (k * j * step) % kN;
            re += in[j] * t.cosValues[size_t(index)];
            im -= in[j] * t.sinValues[size_t(index)];
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
}

// Recursive radix-2 split 400 -> 200 -> 100 -> 50 -> 25, in whisper.cpp's operation order so the
// spectrogram matches its bits. `in` needs room for 2n floats, `out` for 8n (scratch for the
// halves lives past the first 2n).
void fft(float* in, int n, float* out, const Twiddles& t) {
    if (n == 1) {
        out[0] = in[0];
        out[1] = 0.0f;
        return;
    }
    const int half = n / 2;
    if (n - half * 2 == 1) {
        dft(in, n, out, t);
        return;
    }
    float* even = in + n;
    for (int i = 0; i < half; ++i)
        even[i] = in[2 * i];
    float* evenFft = out + 2 * n;
    fft(even, half, evenFft, t);

    float* odd = even;
    for (int i = 0; i < half; ++i)
        odd[i] = in[2 * i + 1];
    float* oddFft = evenFft + n;
    fft(odd, half, oddFft, t);

    const int step = kN / n;
    for (int k = 0; k < half; ++k) {
        const int index = k * step;
        const float re = t.cosValues[size_t(index)];
        const float im = -t.sinValues[size_t(index)];
        const float reOdd = oddFft[2 * k];
        const float imOdd = oddFft[2 * k + 1];
        out[2 * k] = evenFft[2 * k] + re * reOdd - im * imOdd;
        out[2 * k + 1] = evenFft[2 * k + 1] + re * imOdd + im * reOdd;
        out[2 * (k + half)] = evenFft[2 * k] - re * reOdd + im * imOdd;
        out[2 * (k + half) + 1] = evenFft[2 * k + 1] - re * imOdd - im * reOdd;
    }
}

} // namespace

WhisperMel WhisperMel::compute(std::span<const float> samples, std::span<const float> filters, int nMel,
                               WhisperThreadPool& pool) {
    const Twiddles& t = twiddles();
    const int64_t n = int64_t(samples.size());
    const int64_t half = kWindowLength / 2;

    // Reflect the first 200 samples to the left (without repeating the edge sample), zeros after.
    std::vector<float> padded(size_t(n + kPaddingSamples + kWindowLength), 0.0f);
    for (int64_t i = 0; i < n; ++i)
        padded[size_t(half + i)] = samples[size_t(i)];
    for (int64_t r = 1; r <= std::min<int64_t>(half, n - 1); ++r)
        padded[size_t(half - r)] = samples[size_t(r)];

    WhisperMel mel;
    mel.nMel = nMel;
    mel.nLen = (n + kPaddingSamples) / kHopLength;
    mel.contentFrames = 1 + (n + half - kWindowLength) / kHopLength; // C division, as whisper.cpp
    mel.data.assign(size_t(nMel) * size_t(mel.nLen), 0.0f);

    // Frames past this one only see zeros; they get exactly the floor value below.
    const int64_t transformed = std::min<int64_t>(mel.nLen, (n + half) / kHopLength + 1);
    constexpr float kFloorLog = -10.0f; // log10(1e-10)

    pool.parallelFor(mel.nLen, 64, [&](int64_t begin, int64_t end) {
        std::vector<float> frame(size_t(2 * kWindowLength));
        std::vector<float> spectrum(size_t(8 * kWindowLength));
        std::vector<float> power(kFftBins);
        for (int64_t i = begin; i < end; ++i) {
            if (i >= transformed) {
                for (int j = 0; j < nMel; ++j)
                    mel.data[size_t(j) * size_t(mel.nLen) + size_t(i)] = kFloorLog;
                continue;
            }
            const float* window = padded.data() + i * kHopLength;
            for (int j = 0; j < kWindowLength; ++j)
                frame[size_t(j)] = t.hann[size_t(j)] * window[j];
            fft(frame.data(), kWindowLength, spectrum.data(), t);
            for (int j = 0; j < kFftBins; ++j)
                power[size_t(j)] = spectrum[size_t(2 * j)] * spectrum[size_t(2 * j)] +
                                   spectrum[size_t(2 * j + 1)] * spectrum[size_t(2 * j + 1)];
            for (int j = 0; j < nMel; ++j) {
                const float* f = filters.data() + size_t(j) * kFftBins;
                double sum = 0.0;
                int k = 0;
                for (; k < kFftBins - 3; k += 4)
                    sum += power[size_t(k)] * f[k] + power[size_t(k + 1)] * f[k + 1] + power[size_t(k + 2)] * f[k + 2] +
                           power[size_t(k + 3)] * f[k + 3];
                for (; k < kFftBins; ++k)
                    sum += power[size_t(k)] * f[k];
                mel.data[size_t(j) * size_t(mel.nLen) + size_t(i)] = float(std::log10(std::max(sum, 1e-10)));
            }
        }
    });

    double top = -1e20;
    for (const float v : mel.data)
        top = std::max<double>(top, v);
    const double floor = top - 8.0;
    for (float& v : mel.data) {
        if (v < floor)
            v = float(floor); // whisper.cpp stores the floor as float before scaling
        v = float((double(v) + 4.0) / 4.0);
    }
    return mel;
}

} // namespace pastframe
