// Transcribes a 16 kHz mono WAV with a Whisper model file and prints the text, the real-time
// factor and the peak memory.
//
//   bench_whisper MODEL.bin AUDIO.wav [--threads N] [--audio-ctx N] [--language CODE] [--runs N] [--greedy]
//                 [--label TEXT]
//
// --label names the model in the summary lines (the "= name | value | unit" lines that
// scripts/bench.sh collects); the file's name is used without it.
//
// Without --greedy the transcriber's options apply (temperature fallback and its thresholds);
// --greedy decodes once at temperature 0 and judges nothing, which is the cost of a window that
// needs no fallback.
#include "capture/whisper/WhisperEngine.h"
#include "capture/whisper/WhisperError.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace pastframe;

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// PCM16 or float32 WAV, mono, 16 kHz.
std::vector<float> readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a WAV file");
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = le32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        if (body + size > bytes.size())
            throw std::runtime_error("truncated WAV chunk");
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            format = le16(&bytes[body]);
            channels = le16(&bytes[body + 2]);
            rate = le32(&bytes[body + 4]);
            bits = le16(&bytes[body + 14]);
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            if (channels != 1 || rate != 16000)
                throw std::runtime_error("the WAV must be 16 kHz mono");
            std::vector<float> samples;
            if (format == 1 && bits == 16) {
                for (size_t i = 0; i + 1 < size; i += 2)
                    samples.push_back(float(int16_t(le16(&bytes[body + i]))) / 32768.0f);
            } else if (format == 3 && bits == 32) {
                samples.resize(size / 4);
                std::memcpy(samples.data(), &bytes[body], samples.size() * 4);
            } else {
                throw std::runtime_error("the WAV must hold PCM16 or float32 samples");
            }
            return samples;
        }
        pos = body + size + (size & 1);
    }
    throw std::runtime_error("no data chunk in the WAV");
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bench_whisper MODEL.bin AUDIO.wav [--threads N] [--audio-ctx N] [--language CODE] "
                     "[--runs N] [--greedy] [--label TEXT]\n";
        return 2;
    }
    int threads = 0, runs = 3;
    bool greedy = false;
    std::string label = std::filesystem::path(argv[1]).filename().string();
    WhisperOptions options;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--threads")
            threads = std::stoi(value());
        else if (arg == "--audio-ctx")
            options.audioContext = std::stoi(value());
        else if (arg == "--language")
            options.language = value();
        else if (arg == "--runs")
            runs = std::max(1, std::stoi(value()));
        else if (arg == "--greedy")
            greedy = true;
        else if (arg == "--label")
            label = value();
        else {
            std::cerr << "unknown argument " << arg << '\n';
            return 2;
        }
    }
    if (greedy) {
        options.temperatureIncrement = 0.0f;
        options.compressionRatioThreshold.reset();
        options.logProbThreshold.reset();
        options.firstTokenLogProbThreshold.reset();
        options.noSpeechThreshold.reset();
    }

    try {
        const std::vector<float> samples = readWav(argv[2]);
        const double audioSeconds = double(samples.size()) / 16000.0;
        const auto loadStart = std::chrono::steady_clock::now();
        const auto engine = WhisperEngine::load(argv[1], threads);
        const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
        const double afterLoad = peakMegabytes();

        std::vector<double> times;
        WhisperResult result;
        const double cpuBefore = cpuSeconds();
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            result = engine->transcribe(samples, options);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const double cpuPerRun = (cpuSeconds() - cpuBefore) / runs;
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        size_t tokens = 0;
        float temperature = 0.0f;
        for (const auto& segment : result.segments) {
            tokens += segment.tokens.size();
            temperature = std::max(temperature, segment.temperature);
        }

        const auto& hp = engine->model().hyperParameters();
        std::printf("model            %s: %d/%d layers, width %d, %d heads, %d mels, vocab %d, ftype %d\n", argv[1],
                    hp.nAudioLayer, hp.nTextLayer, hp.nAudioState, hp.nAudioHead, hp.nMels, hp.nVocab, hp.ftype);
        std::printf("weights in RAM   %.1f MB\n", double(engine->model().memoryUsage()) / 1048576.0);
        std::printf("audio            %.2f s\n", audioSeconds);
        std::printf("threads          %d\n", engine->threadCount());
        std::printf("encoder context  %d positions\n", options.audioContext > 0 ? options.audioContext : hp.nAudioCtx);
        std::printf("decoding         %s\n", greedy ? "greedy, no fallback" : "transcriber options (fallback on)");
        std::printf("text             \"%s\"\n", result.text.c_str());
        std::printf("tokens           %zu (highest temperature used %.1f)\n", tokens, double(temperature));
        std::printf("language         %s, no-speech probability %.3g\n", result.language.c_str(),
                    double(result.noSpeechProbability));
        std::printf("load             %.2f s\n", loadSeconds);
        std::printf("transcribe       %.3f s median of %d (best %.3f s)\n", median, runs, times.front());
        std::printf("real-time factor %.3f\n", median / audioSeconds);
        std::printf("CPU              %.3f s per transcription (all threads, mean of %d)\n", cpuPerRun, runs);
        std::printf("peak memory      %.1f MB (%.1f MB after load)\n", peakMegabytes(), afterLoad);
        std::printf("= speech real-time factor, %.0f s chunk, %s | %.3f | wall/audio, median of %d, %d threads\n",
                    audioSeconds, label.c_str(), median / audioSeconds, runs, engine->threadCount());
        // An hour of recording is 360 chunks of 10 s per audio source (system audio and microphone).
        std::printf("= speech CPU per hour of one audio source, %s | %.0f | CPU s/h (RTF x 3600 = %.0f wall s/h)\n",
                    label.c_str(), cpuPerRun / audioSeconds * 3600, median / audioSeconds * 3600);
    } catch (const WhisperError& error) {
        std::cerr << "error: " << error.description().toStdString() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
