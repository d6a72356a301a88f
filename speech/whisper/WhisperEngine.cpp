#include "speech/whisper/WhisperEngine.h"

#include "speech/whisper/WhisperError.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <thread>

namespace pastframe {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
// whisper.cpp skips inputs shorter than this many 10 ms frames, and so do we.
constexpr int64_t kMinimumFrames = 10;

// Strings that only carry non-speech symbols; tokens spelling them (also with a leading space)
// are forbidden when suppressing non-speech tokens, as whisper.cpp and OpenAI do.
constexpr const char* kNonSpeechStrings[] = {
    "\"",  "#",  "(",  ")",   "*",   "+",  "/",  ":",  ";",  "<",  "=",   ">",   "@",   "[",  "\\",  "]",  "^",  "_",
    "`",   "{",  "|",  "}",   "~",   "「", "」", "『", "』", "<<", ">>",  "<<<", ">>>", "--", "---", "-(", "-[", "('",
    "(\"", "((", "))", "(((", ")))", "[[", "]]", "{{", "}}", "♪♪", "♪♪♪", "♩",   "♪",   "♫",  "♬",   "♭",  "♮",  "♯",
};

float compressionRatio(const std::string& text) {
    if (text.empty())
        return 0.0f;
    // qCompress prefixes the zlib stream with a 4-byte length.
    const QByteArray compressed = qCompress(QByteArray::fromRawData(text.data(), qsizetype(text.size())), 6);
    const qsizetype streamBytes = std::max<qsizetype>(1, compressed.size() - 4);
    return float(double(text.size()) / double(streamBytes));
}

// whisper.cpp's repetition measure: entropy of the token frequencies over the last 32 tokens.
float tokenEntropy(const std::vector<WhisperToken>& tokens) {
    const size_t window = std::min<size_t>(32, tokens.size());
    std::map<int, int> counts;
    for (size_t i = tokens.size() - window; i < tokens.size(); ++i)
        ++counts[tokens[i].id];
    double entropy = 0.0;
    for (const auto& [id, count] : counts) {
        const double p = double(count) / double(window);
        entropy -= p * std::log(p);
    }
    return float(entropy);
}

// In place: log-softmax over the ids not suppressed (negative infinity stays so).
void toLogProbabilities(std::vector<float>& logits) {
    float maximum = kNegativeInfinity;
    for (const float v : logits)
        maximum = std::max(maximum, v);
    float sum = 0.0f;
    for (const float v : logits)
        if (v != kNegativeInfinity)
            sum += std::exp(v - maximum);
    const float logSum = std::log(sum);
    for (float& v : logits)
        if (v != kNegativeInfinity)
            v = v - maximum - logSum;
}

// Draws an id from the `topK` most likely (all when 0); `order` is scratch.
int sampleIndex(const std::vector<float>& logProbabilities, int topK, std::mt19937& random, std::vector<int>& order) {
    const int nVocab = int(logProbabilities.size());
    order.resize(size_t(nVocab));
    std::iota(order.begin(), order.end(), 0);
    const int keep = topK > 0 ? std::min(topK, nVocab) : nVocab;
    std::partial_sort(order.begin(), order.begin() + keep, order.end(),
                      [&](int a, int b) { return logProbabilities[size_t(a)] > logProbabilities[size_t(b)]; });
    std::vector<double> weights(static_cast<size_t>(keep));
    for (int i = 0; i < keep; ++i)
        weights[size_t(i)] = std::exp(double(logProbabilities[size_t(order[size_t(i)])]));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    return order[size_t(pick(random))];
}

// The intended no-speech probability: softmax of the raw logits right after start-of-transcript.
float noSpeechProbability(const std::vector<float>& sotLogits, int noSpeechId) {
    const float maximum = *std::max_element(sotLogits.begin(), sotLogits.end());
    double sum = 0.0;
    for (const float v : sotLogits)
        sum += std::exp(double(v) - maximum);
    return float(std::exp(double(sotLogits[size_t(noSpeechId)]) - maximum) / sum);
}

std::vector<float> temperatureSchedule(const WhisperOptions& options) {
    std::vector<float> temperatures{options.temperature};
    if (options.temperatureIncrement > 0.0f)
        for (int i = 1; i <= options.temperatureFallbackCount; ++i)
            temperatures.push_back(options.temperature + float(i) * options.temperatureIncrement);
    return temperatures;
}

} // namespace

struct WhisperEngine::Attempt {
    std::vector<WhisperToken> tokens;
    std::string text;
    bool completed = false;
    float averageLogProbability = 0.0f;
    float sumLogProbability = 0.0f;
    float compressionRatio = 0.0f;
    float entropy = 0.0f;
};

// What a window's decoding settled on, after any fallback to higher temperatures.
struct WhisperEngine::WindowChoice {
    Attempt attempt;
    float temperature = 0.0f;
    float noSpeech = 0.0f;
    bool silent = false; // judged to hold no speech: no segment
};

int WhisperEngine::defaultThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 4u));
}

std::unique_ptr<WhisperEngine> WhisperEngine::load(const std::filesystem::path& path, int threads) {
    return std::make_unique<WhisperEngine>(WhisperModel::load(path), threads);
}

WhisperEngine::WhisperEngine(std::shared_ptr<const WhisperModel> model, int threads)
    : m_threads(threads > 0 ? threads : defaultThreadCount()), m_session(std::move(model), m_threads) {
    m_session.setStopCheck([this] { return m_cancelGeneration.load() != m_callGeneration; });
    const auto& vocabulary = m_session.model().vocabulary();
    for (const char* text : kNonSpeechStrings) {
        for (const std::string& candidate : {std::string(text), std::string(" ") + text})
            if (const auto id = vocabulary.find(candidate); id && *id < vocabulary.eot())
                m_nonSpeechTokens.push_back(*id);
    }
    for (const char* text : {" -", " '"})
        if (const auto id = vocabulary.find(text); id && *id < vocabulary.eot())
            m_nonSpeechTokens.push_back(*id);
}

void WhisperEngine::checkSamples(std::span<const float> samples) const {
    for (const float sample : samples)
        if (!std::isfinite(sample))
            throw WhisperError(WhisperError::Code::invalidAudio);
}

std::vector<WhisperLanguageProbability> WhisperEngine::languagesFromLogits(const std::vector<float>& logits) const {
    const auto& vocabulary = m_session.model().vocabulary();
    // Only the languages this vocabulary has: a 99-language model's 100th slot is the translate
    // token, which whisper.cpp reads as Cantonese.
    const int count = std::min(vocabulary.languageCount(), WhisperVocabulary::kLanguageTableSize);
    double maximum = -std::numeric_limits<double>::infinity();
    for (int id = 0; id < count; ++id)
        maximum = std::max<double>(maximum, logits[size_t(vocabulary.languageToken(id))]);
    std::vector<double> weights(static_cast<size_t>(count));
    double sum = 0.0;
    for (int id = 0; id < count; ++id) {
        weights[size_t(id)] = std::exp(double(logits[size_t(vocabulary.languageToken(id))]) - maximum);
        sum += weights[size_t(id)];
    }
    std::vector<WhisperLanguageProbability> languages;
    for (int id = 0; id < count; ++id)
        languages.push_back({std::string(WhisperVocabulary::languageCode(id)), float(weights[size_t(id)] / sum)});
    std::stable_sort(languages.begin(), languages.end(),
                     [](const auto& a, const auto& b) { return a.probability > b.probability; });
    return languages;
}

std::vector<WhisperLanguageProbability> WhisperEngine::detectEncoded() {
    const int sot = m_session.model().vocabulary().sot();
    return languagesFromLogits(m_session.decode(std::span<const int>(&sot, 1), 0));
}

std::vector<WhisperLanguageProbability> WhisperEngine::detectLanguage(std::span<const float> samples,
                                                                      int audioContext) {
    const uint64_t generation = m_cancelGeneration.load();
    std::lock_guard lock(m_mutex);
    m_callGeneration = generation;
    checkSamples(samples);
    if (!m_session.model().vocabulary().isMultilingual())
        return {{"en", 1.0f}};
    const WhisperMel mel = m_session.computeMel(samples);
    m_session.encode(mel, 0, audioContext);
    return detectEncoded();
}

void WhisperEngine::suppressTokens(std::vector<float>& logits, bool first, const WhisperOptions& options) const {
    // Ids never sampled without timestamps: everything from the first timestamp on, and every
    // special token below it except end-of-text.
    const auto& vocabulary = m_session.model().vocabulary();
    const int sot = vocabulary.sot();
    const int lastLanguage = std::min(vocabulary.size() - 1, sot + WhisperVocabulary::kLanguageTableSize);
    std::fill(logits.begin() + vocabulary.timestampBegin(), logits.end(), kNegativeInfinity);
    for (const int id : {vocabulary.noTimestamps(), sot, vocabulary.noSpeech(), vocabulary.translate(),
                         vocabulary.transcribe(), vocabulary.prev(), vocabulary.solm()})
        logits[size_t(id)] = kNegativeInfinity;
    for (int id = sot + 1; id <= lastLanguage; ++id)
        logits[size_t(id)] = kNegativeInfinity;
    if (first && options.suppressBlank) {
        logits[size_t(vocabulary.eot())] = kNegativeInfinity;
        if (const auto space = vocabulary.find(" "))
            logits[size_t(*space)] = kNegativeInfinity;
    }
    if (options.suppressNonSpeechTokens)
        for (const int id : m_nonSpeechTokens)
            logits[size_t(id)] = kNegativeInfinity;
}

WhisperEngine::Attempt WhisperEngine::decodeWindow(const std::vector<int>& prompt, float temperature, uint32_t seed,
                                                   const WhisperOptions& options, std::vector<float>* firstLogits) {
    const auto& model = m_session.model();
    const auto& vocabulary = model.vocabulary();
    const int promptLength = int(prompt.size());
    const int limit = std::max(1, std::min(options.sampleLength, model.hyperParameters().nTextCtx - promptLength));
    std::mt19937 random(seed);

    Attempt attempt;
    std::vector<float> logProbabilities(static_cast<size_t>(vocabulary.size()));
    std::vector<int> order;
    for (int step = 0; step < limit; ++step) {
        const std::vector<float>& raw =
            step == 0 ? m_session.decode(prompt, 0, firstLogits)
                      : m_session.decode(std::span<const int>(&attempt.tokens.back().id, 1), promptLength + step - 1);
        logProbabilities = raw;
        if (temperature > 0.0f)
            for (float& v : logProbabilities)
                v /= temperature;
        suppressTokens(logProbabilities, step == 0, options);
        toLogProbabilities(logProbabilities);

        const int chosen =
            temperature <= 0.0f
                ? int(std::max_element(logProbabilities.begin(), logProbabilities.end()) - logProbabilities.begin())
                : sampleIndex(logProbabilities, options.topK, random, order);
        const float logProbability = logProbabilities[size_t(chosen)];
        attempt.tokens.push_back({chosen, std::exp(logProbability), logProbability});
        if (chosen == vocabulary.eot() || (options.maxTokens > 0 && int(attempt.tokens.size()) >= options.maxTokens)) {
            attempt.completed = true;
            break;
        }
    }
    summarise(attempt, vocabulary);
    return attempt;
}

void WhisperEngine::summarise(Attempt& attempt, const WhisperVocabulary& vocabulary) {
    for (const auto& token : attempt.tokens) {
        attempt.sumLogProbability += token.logProbability;
        if (token.id < vocabulary.eot())
            attempt.text += vocabulary.text(token.id);
    }
    attempt.averageLogProbability = attempt.sumLogProbability / float(attempt.tokens.size());
    attempt.compressionRatio = compressionRatio(attempt.text);
    attempt.entropy = tokenEntropy(attempt.tokens);
}

bool WhisperEngine::needsFallback(const Attempt& attempt, const WhisperOptions& options) {
    if (!attempt.completed)
        return true;
    if (options.compressionRatioThreshold && attempt.compressionRatio > *options.compressionRatioThreshold)
        return true;
    if (options.entropyThreshold && attempt.tokens.size() > 32 && attempt.entropy < *options.entropyThreshold)
        return true;
    if (options.logProbThreshold && attempt.averageLogProbability < *options.logProbThreshold)
        return true;
    return options.firstTokenLogProbThreshold && !attempt.tokens.empty() &&
           attempt.tokens.front().logProbability < *options.firstTokenLogProbThreshold;
}

WhisperEngine::WindowChoice WhisperEngine::decodeWithFallback(const std::vector<int>& prompt,
                                                              const std::vector<float>& temperatures,
                                                              const WhisperOptions& options) {
    const auto& vocabulary = m_session.model().vocabulary();
    WindowChoice choice;
    std::vector<float> sotLogits;
    for (size_t t = 0; t < temperatures.size(); ++t) {
        const float temperature = temperatures[t];
        const int candidates = temperature > 0.0f ? std::max(1, options.bestOf) : 1;
        std::optional<Attempt> best;
        for (int c = 0; c < candidates; ++c) {
            const uint32_t seed = options.seed + uint32_t(t) * 1000u + uint32_t(c);
            const bool first = t == 0 && c == 0;
            Attempt attempt = decodeWindow(prompt, temperature, seed, options, first ? &sotLogits : nullptr);
            if (first)
                choice.noSpeech = noSpeechProbability(sotLogits, vocabulary.noSpeech());
            const bool better =
                !best || (attempt.completed && !best->completed) ||
                (attempt.completed == best->completed && attempt.averageLogProbability > best->averageLogProbability);
            if (better)
                best = std::move(attempt);
        }
        choice.attempt = std::move(*best);
        choice.temperature = temperature;

        choice.silent = options.noSpeechThreshold && choice.noSpeech > *options.noSpeechThreshold &&
                        (!options.logProbThreshold || choice.attempt.averageLogProbability < *options.logProbThreshold);
        if (choice.silent)
            break; // dropped anyway; retrying hotter cannot help
        if (!needsFallback(choice.attempt, options))
            break;
    }
    return choice;
}

std::optional<int> WhisperEngine::requestedLanguage(const WhisperOptions& options) const {
    const auto& vocabulary = m_session.model().vocabulary();
    if (!vocabulary.isMultilingual())
        return 0;
    if (options.language.empty())
        return std::nullopt; // detected from the first window
    const std::optional<int> languageId = WhisperVocabulary::languageId(options.language);
    if (!languageId || *languageId >= vocabulary.languageCount())
        throw WhisperError(WhisperError::Code::unsupportedLanguage, QString::fromStdString(options.language));
    return languageId;
}

WhisperResult WhisperEngine::transcribe(std::span<const float> samples, const WhisperOptions& options) {
    const uint64_t generation = m_cancelGeneration.load();
    std::lock_guard lock(m_mutex);
    m_callGeneration = generation;
    if (m_cancelGeneration.load() != generation)
        throw WhisperError(WhisperError::Code::cancelled);
    checkSamples(samples);

    const auto& hp = m_session.model().hyperParameters();
    const auto& vocabulary = m_session.model().vocabulary();
    std::optional<int> languageId = requestedLanguage(options);
    const WhisperMel mel = m_session.computeMel(samples);
    const int audioContext = options.audioContext > 0 ? std::min(options.audioContext, hp.nAudioCtx) : hp.nAudioCtx;
    const int64_t windowFrames = 2 * int64_t(audioContext);
    const int64_t seekEnd = mel.contentFrames;
    const std::vector<float> temperatures = temperatureSchedule(options);

    WhisperResult result;
    for (int64_t seek = 0; seek + kMinimumFrames < seekEnd; seek += windowFrames) {
        if (options.progress)
            options.progress(seek, seekEnd);
        m_session.encode(mel, seek, audioContext);
        if (!languageId)
            languageId = WhisperVocabulary::languageId(detectEncoded().front().code);

        const std::vector<int> prompt = vocabulary.prompt(*languageId, options.translate);
        WindowChoice choice = decodeWithFallback(prompt, temperatures, options);
        if (seek == 0)
            result.noSpeechProbability = choice.noSpeech;
        if (choice.silent)
            continue;
        WhisperSegment segment;
        segment.text = std::move(choice.attempt.text);
        segment.tokens = std::move(choice.attempt.tokens);
        segment.startFrame = seek;
        segment.endFrame = std::min(seek + windowFrames, seekEnd);
        segment.temperature = choice.temperature;
        segment.averageLogProbability = choice.attempt.averageLogProbability;
        segment.compressionRatio = choice.attempt.compressionRatio;
        segment.noSpeechProbability = choice.noSpeech;
        segment.completed = choice.attempt.completed;
        result.text += segment.text;
        result.segments.push_back(std::move(segment));
    }
    result.language = std::string(WhisperVocabulary::languageCode(languageId.value_or(0)));
    return result;
}

} // namespace pastframe
