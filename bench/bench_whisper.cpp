// Transcribes a 16 kHz mono WAV with a Whisper model file and prints the text, the real-time
// factor and the peak memory.
//
//   bench_whisper MODEL.bin AUDIO.wav [--threads N] [--audio-ctx N] [--language CODE] [--runs N] [--greedy]
//                 [--label TEXT]
//   bench_whisper MODEL.bin AUDIO.wav --split [--threads N] [--runs N] [--tokens N] [--label TEXT]
//
// --label names the model in the summary lines (the "= name | value | unit" lines that
// scripts/bench.sh collects); the file's name is used without it.
//
// Without --greedy the transcriber's options apply (temperature fallback and its thresholds);
// --greedy decodes once at temperature 0 and judges nothing, which is the cost of a window that
// needs no fallback. Both print the first transcription after loading (cold) apart from the
// median of the later ones (warm).
//
// --split times the parts of a chunk on the session itself: mel + encoder, then the prompt and
// exactly --tokens (default 40) greedy steps, each followed by the host work a sampling step does
// (log-softmax over the vocabulary, arg-max), so every run decodes the same number of tokens
// whatever the random weights say. Chunk 1 is the first after loading (cold); warm figures are
// medians over the later ones. One process per thread count: the first chunk is only cold once.
#include "speech/whisper/WhisperEngine.h"
#include "speech/whisper/WhisperError.h"
#include "speech/whisper/WhisperSession.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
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

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double medianOf(std::vector<double> values) {
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ChunkTimes {
    double encode = 0.0; // mel + encoder + cross-attention memory
    double decode = 0.0; // prompt + tokens, with the host work of each sampling step
    double cpu = 0.0;    // all threads
    double total() const { return encode + decode; }
};

// What a greedy sampling step does on the calling thread besides the decoder: copy the logits,
// log-softmax them, take the best. Between two steps the pool's workers wait this long.
int sampleGreedy(const std::vector<float>& raw, std::vector<float>& scratch) {
    scratch = raw;
    const float maximum = *std::max_element(scratch.begin(), scratch.end());
    float sum = 0.0f;
    for (const float v : scratch)
        sum += std::exp(v - maximum);
    const float logSum = std::log(sum);
    for (float& v : scratch)
        v = v - maximum - logSum;
    return int(std::max_element(scratch.begin(), scratch.end()) - scratch.begin());
}

int runSplit(const std::string& modelPath, const std::vector<float>& samples, int threads, int runs, int tokens,
             const std::string& label) {
    const auto loadStart = std::chrono::steady_clock::now();
    const auto model = WhisperModel::load(modelPath);
    if (threads <= 0)
        threads = WhisperEngine::defaultThreadCount();
    WhisperSession session(model, threads);
    const double loadSeconds = seconds(loadStart);
    const auto& vocabulary = model->vocabulary();
    const std::vector<int> prompt = vocabulary.prompt(*WhisperVocabulary::languageId("en"), false);
    tokens = std::min(tokens, model->hyperParameters().nTextCtx - int(prompt.size()));

    std::vector<ChunkTimes> chunks;
    std::vector<float> scratch;
    for (int run = 0; run < runs; ++run) {
        ChunkTimes chunk;
        const double cpuStart = cpuSeconds();
        auto start = std::chrono::steady_clock::now();
        const WhisperMel mel = session.computeMel(samples);
        session.encode(mel, 0);
        chunk.encode = seconds(start);
        start = std::chrono::steady_clock::now();
        int token = sampleGreedy(session.decode(prompt, 0), scratch);
        for (int step = 1; step < tokens; ++step)
            token =
                sampleGreedy(session.decode(std::span<const int>(&token, 1), int(prompt.size()) + step - 1), scratch);
        chunk.decode = seconds(start);
        chunk.cpu = cpuSeconds() - cpuStart;
        chunks.push_back(chunk);
    }

    auto warm = [&](auto field) {
        std::vector<double> values;
        for (size_t i = 1; i < chunks.size(); ++i)
            values.push_back(field(chunks[i]));
        return medianOf(values);
    };
    const ChunkTimes& cold = chunks.front();
    const double warmTotal = warm([](const ChunkTimes& c) { return c.total(); });
    const double warmEncode = warm([](const ChunkTimes& c) { return c.encode; });
    const double warmDecode = warm([](const ChunkTimes& c) { return c.decode; });
    const double warmCpu = warm([](const ChunkTimes& c) { return c.cpu; });
    const auto& hp = model->hyperParameters();
    std::printf("model            %s: %d/%d layers, width %d, %d heads\n", modelPath.c_str(), hp.nAudioLayer,
                hp.nTextLayer, hp.nAudioState, hp.nAudioHead);
    std::printf("threads          %d\n", threads);
    std::printf("load             %.3f s (model file and session)\n", loadSeconds);
    std::printf("chunk            %.2f s of audio, full context, %d decoded tokens after a %zu-token prompt\n",
                double(samples.size()) / 16000.0, tokens, prompt.size());
    std::printf("%-6s %9s %9s %9s %9s %9s\n", "", "total ms", "encode", "decode", "ms/token", "CPU s");
    std::printf("%-6s %9.1f %9.1f %9.1f %9.3f %9.3f\n", "cold", cold.total() * 1e3, cold.encode * 1e3,
                cold.decode * 1e3, cold.decode * 1e3 / tokens, cold.cpu);
    std::printf("%-6s %9.1f %9.1f %9.1f %9.3f %9.3f   (median of %d)\n", "warm", warmTotal * 1e3, warmEncode * 1e3,
                warmDecode * 1e3, warmDecode * 1e3 / tokens, warmCpu, runs - 1);
    std::printf("cold / warm      %.2f\n", cold.total() / warmTotal);
    std::printf("each chunk      ");
    for (const auto& chunk : chunks)
        std::printf(" %.0f+%.0f", chunk.encode * 1e3, chunk.decode * 1e3);
    std::printf(" ms (encode+decode)\n");
    std::printf("= speech decode per token, %s, %d threads | %.2f | ms, median of %d\n", label.c_str(), threads,
                warmDecode * 1e3 / tokens, runs - 1);
    std::printf("= speech encode per chunk, %s, %d threads | %.0f | ms, median of %d\n", label.c_str(), threads,
                warmEncode * 1e3, runs - 1);
    std::printf("= speech first chunk after load / warm chunk, %s, %d threads | %.2f | ratio\n", label.c_str(), threads,
                cold.total() / warmTotal);
    std::printf("= speech CPU per chunk, %s, %d threads | %.2f | CPU s, median of %d\n", label.c_str(), threads,
                warmCpu, runs - 1);
    return 0;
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
    int threads = 0, runs = 3, tokens = 40;
    bool greedy = false, split = false;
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
        else if (arg == "--split")
            split = true;
        else if (arg == "--tokens")
            tokens = std::max(1, std::stoi(value()));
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
        if (split)
            return runSplit(argv[1], samples, threads, std::max(2, runs), tokens, label);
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
        const double cold = times.front();
        const double warm = medianOf(std::vector<double>(times.begin() + 1, times.end()));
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
        std::printf("first after load %.3f s, later ones %.3f s (median of %d)\n", cold, warm, runs - 1);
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
