// The engine against outputs recorded with whisper.cpp 1.9.3 (flash attention off) on three
// random-weight models: logits after the prompt and along the greedy path, the greedy tokens and
// text, the no-speech probability, language detection. Tolerances are those measured between
// whisper.cpp (which rounds activations to f16) and an exact f32 implementation.
#include "WhisperReference.h"

#include "speech/whisper/WhisperEngine.h"
#include "speech/whisper/WhisperError.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <set>

using namespace pastframe;
using pastframe::test::WhisperReference;

namespace {

constexpr double kLogitTolerance = 0.03;
constexpr double kRelativeTolerance = 5e-2;

// Models load once per test program; each engine is used by one test at a time.
struct Loaded {
    std::shared_ptr<const WhisperModel> model;
    std::unique_ptr<WhisperEngine> engine;
    QJsonObject vectors;
};

Loaded& loaded(const std::string& name) {
    static std::map<std::string, Loaded> cache;
    auto& entry = cache[name];
    if (!entry.engine) {
        entry.model = WhisperReference::model(name);
        entry.engine = std::make_unique<WhisperEngine>(entry.model, 2);
        entry.vectors = WhisperReference::vectors(name);
    }
    return entry;
}

// whisper.cpp's parameters for the vectors: greedy, no fallback, English, its default thresholds.
WhisperOptions referenceOptions() {
    WhisperOptions options;
    options.language = "en";
    options.temperature = 0.0f;
    options.temperatureIncrement = 0.0f;
    options.temperatureFallbackCount = 0;
    options.compressionRatioThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.entropyThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.noSpeechThreshold = 0.6f;
    options.suppressBlank = true;
    options.sampleLength = 220;
    return options;
}

std::vector<int> intArray(const QJsonValue& value) {
    std::vector<int> out;
    for (const auto item : value.toArray())
        out.push_back(item.toInt());
    return out;
}

QByteArray hexOf(const std::string& bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toHex();
}

void expectLogits(const std::vector<float>& logits, const QJsonObject& reference, const std::string& where) {
    SCOPED_TRACE(where);
    double sum = 0.0, squares = 0.0;
    for (const float v : logits) {
        sum += v;
        squares += double(v) * v;
    }
    const double mean = sum / double(logits.size());
    const double std = std::sqrt(squares / double(logits.size()) - mean * mean);
    const double l2 = std::sqrt(squares);
    EXPECT_NEAR(mean, reference.value("mean").toDouble(), 2e-3);
    EXPECT_NEAR(std, reference.value("std").toDouble(), 2e-3 * reference.value("std").toDouble());
    EXPECT_NEAR(l2, reference.value("l2").toDouble(), 2e-3 * reference.value("l2").toDouble());

    const QJsonArray top = reference.value("top").toArray();
    for (const QString& key : {QStringLiteral("top"), QStringLiteral("sample")})
        for (const auto pair : reference.value(key).toArray()) {
            const int id = pair.toArray().at(0).toInt();
            EXPECT_NEAR(logits[size_t(id)], pair.toArray().at(1).toDouble(), kLogitTolerance)
                << key.toStdString() << " id " << id;
        }

    // The same leading ids, allowing swaps among near-ties at the bottom of the list.
    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    const size_t n = size_t(top.size());
    std::partial_sort(order.begin(), order.begin() + n, order.end(),
                      [&](int a, int b) { return logits[size_t(a)] > logits[size_t(b)]; });
    std::set<int> ours(order.begin(), order.begin() + n), theirs;
    for (const auto pair : top)
        theirs.insert(pair.toArray().at(0).toInt());
    std::vector<int> common;
    std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(common));
    EXPECT_GE(common.size(), n - std::max<size_t>(1, n / 10));
    const double margin = top.at(0).toArray().at(1).toDouble() - top.at(1).toArray().at(1).toDouble();
    if (margin >= kLogitTolerance) {
        EXPECT_EQ(order[0], reference.value("argmax").toInt());
    }
}

struct RunCase {
    std::string model;
    QString audio;
    int audioContext;
};

std::string caseName(const testing::TestParamInfo<RunCase>& info) {
    return info.param.model.substr(4) + "_" + info.param.audio.toStdString() +
           (info.param.audioContext ? "_ctx" + std::to_string(info.param.audioContext) : "");
}

class WhisperVectorsTest : public testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        if (!WhisperReference::folder())
            GTEST_SKIP() << WhisperReference::missingReason().toStdString();
    }
};

// Logits after the prompt and after each teacher-forced token of the greedy path.
TEST_P(WhisperVectorsTest, LogitsAlongTheGreedyPath) {
    const auto& param = GetParam();
    Loaded& model = loaded(param.model);
    const QJsonObject run = WhisperReference::run(model.vectors, param.audio, param.audioContext);
    const auto samples = WhisperReference::audio(param.audio.toStdString());

    WhisperSession session(model.model, 2);
    const WhisperMel mel = session.computeMel(samples);
    EXPECT_EQ(mel.contentFrames, run.value("mel_n_len_org").toInt());
    session.encode(mel, 0, param.audioContext);

    const auto& vocabulary = session.model().vocabulary();
    const std::vector<int> prompt = vocabulary.prompt(0, false);
    ASSERT_EQ(prompt, intArray(run.value("prompt")));

    std::vector<float> sot;
    std::vector<float> logits = session.decode(prompt, 0, &sot);
    expectLogits(logits, run.value("next_token").toObject(), "after the prompt");

    // The intended no-speech probability: softmax after start-of-transcript alone.
    const float maximum = *std::max_element(sot.begin(), sot.end());
    double total = 0.0;
    for (const float v : sot)
        total += std::exp(double(v) - maximum);
    const double noSpeech = std::exp(double(sot[size_t(vocabulary.noSpeech())]) - maximum) / total;
    const double referenceNoSpeech = run.value("no_speech_prob_at_sot").toDouble();
    EXPECT_NEAR(noSpeech, referenceNoSpeech, kRelativeTolerance * referenceNoSpeech);

    int position = int(prompt.size());
    for (const auto stepValue : run.value("teacher_forced").toArray()) {
        const QJsonObject step = stepValue.toObject();
        if (!step.value("fed_token").isNull()) {
            const int token = step.value("fed_token").toInt();
            ASSERT_EQ(step.value("n_past").toInt(), position);
            logits = session.decode(std::span<const int>(&token, 1), position);
            ++position;
        }
        expectLogits(logits, step.value("logits").toObject(),
                     "teacher-forced step " + std::to_string(step.value("step").toInt()));
    }
}

// The whole greedy decode of whisper_full: tokens, their probabilities and the text bytes.
TEST_P(WhisperVectorsTest, GreedyTranscriptMatches) {
    const auto& param = GetParam();
    Loaded& model = loaded(param.model);
    const QJsonObject run = WhisperReference::run(model.vectors, param.audio, param.audioContext);
    const auto samples = WhisperReference::audio(param.audio.toStdString());

    WhisperOptions options = referenceOptions();
    options.audioContext = param.audioContext;
    const WhisperResult result = model.engine->transcribe(samples, options);

    const QJsonArray segments = run.value("full").toObject().value("segments").toArray();
    ASSERT_EQ(result.segments.size(), size_t(segments.size()));
    ASSERT_EQ(segments.size(), 1);
    const QJsonObject segment = segments.at(0).toObject();
    const std::vector<int> expected = intArray(segment.value("token_ids"));
    std::vector<int> ids;
    for (const auto& token : result.segments[0].tokens)
        ids.push_back(token.id);
    const size_t divergence =
        size_t(std::mismatch(ids.begin(), ids.end(), expected.begin(), expected.end()).first - ids.begin());
    if (divergence < std::max(ids.size(), expected.size())) {
        // A plain f32 decode may leave whisper.cpp's path only where two tokens are tied within
        // the noise of whisper.cpp's f16 roundings: replay the reference path to that step and
        // compare the two candidates there.
        ASSERT_LT(divergence, std::min(ids.size(), expected.size())) << "the paths differ in length only";
        WhisperSession session(model.model, 2);
        session.encode(session.computeMel(samples), 0, param.audioContext);
        std::vector<int> fed = model.model->vocabulary().prompt(0, false);
        const int promptLength = int(fed.size());
        fed.insert(fed.end(), expected.begin(), expected.begin() + std::ptrdiff_t(divergence));
        const std::vector<float>& logits = session.decode(fed, 0);
        const float gap = logits[size_t(ids[divergence])] - logits[size_t(expected[divergence])];
        std::cout << "[   NOTE   ] greedy path leaves whisper.cpp's at token " << divergence << ", logit gap " << gap
                  << '\n';
        EXPECT_LE(gap, kLogitTolerance) << "paths part at token " << divergence << " (after a prompt of "
                                        << promptLength << ") by " << gap;
    } else {
        EXPECT_EQ(hexOf(result.text), segment.value("text_hex").toString().toLatin1());
    }
    EXPECT_EQ(result.segments[0].completed, expected.back() == model.engine->model().vocabulary().eot());
    EXPECT_EQ(result.language, "en");

    const QJsonArray probabilities = segment.value("token_p").toArray();
    for (size_t i = 0; i < std::min(ids.size(), size_t(probabilities.size())); ++i) {
        if (ids[i] != expected[i])
            break;
        const double reference = probabilities.at(qsizetype(i)).toDouble();
        EXPECT_NEAR(result.segments[0].tokens[i].probability, reference, kRelativeTolerance * reference)
            << "token " << i;
    }
    const double referenceNoSpeech = run.value("no_speech_prob_at_sot").toDouble();
    EXPECT_NEAR(result.noSpeechProbability, referenceNoSpeech, kRelativeTolerance * referenceNoSpeech);
}

INSTANTIATE_TEST_SUITE_P(Reference, WhisperVectorsTest,
                         testing::Values(RunCase{"ref-en", "speech", 0}, RunCase{"ref-en", "silence", 0},
                                         RunCase{"ref-en", "short", 0}, RunCase{"ref-en", "short", 200},
                                         RunCase{"ref-multi", "speech", 0}, RunCase{"ref-multi", "silence", 0},
                                         RunCase{"ref-multi", "short", 0}, RunCase{"ref-multi", "short", 200},
                                         RunCase{"ref-v3", "speech", 0}, RunCase{"ref-v3", "silence", 0},
                                         RunCase{"ref-v3", "short", 0}, RunCase{"ref-v3", "short", 200}),
                         caseName);

} // namespace

namespace {

class WhisperModelVectorsTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!WhisperReference::folder())
            GTEST_SKIP() << WhisperReference::missingReason().toStdString();
    }
};

// The header, the special-token ids and the token strings, including the names made up for ids
// past the stored vocabulary.
TEST_P(WhisperModelVectorsTest, LoaderReadsHeaderAndVocabulary) {
    Loaded& model = loaded(GetParam());
    const QJsonObject reference = model.vectors.value("model").toObject();
    const auto& hp = model.model->hyperParameters();
    const QJsonObject h = reference.value("hparams").toObject();
    EXPECT_EQ(hp.nVocab, h.value("n_vocab").toInt());
    EXPECT_EQ(hp.nAudioCtx, h.value("n_audio_ctx").toInt());
    EXPECT_EQ(hp.nAudioState, h.value("n_audio_state").toInt());
    EXPECT_EQ(hp.nAudioHead, h.value("n_audio_head").toInt());
    EXPECT_EQ(hp.nAudioLayer, h.value("n_audio_layer").toInt());
    EXPECT_EQ(hp.nTextCtx, h.value("n_text_ctx").toInt());
    EXPECT_EQ(hp.nTextState, h.value("n_text_state").toInt());
    EXPECT_EQ(hp.nTextHead, h.value("n_text_head").toInt());
    EXPECT_EQ(hp.nTextLayer, h.value("n_text_layer").toInt());
    EXPECT_EQ(hp.nMels, h.value("n_mels").toInt());
    EXPECT_EQ(hp.ftype, h.value("ftype").toInt());

    const auto& v = model.model->vocabulary();
    EXPECT_EQ(v.isMultilingual(), reference.value("multilingual").toBool());
    const QJsonObject special = reference.value("special_tokens").toObject();
    EXPECT_EQ(v.eot(), special.value("eot").toInt());
    EXPECT_EQ(v.sot(), special.value("sot").toInt());
    EXPECT_EQ(v.languageToken(0), special.value("first_lang").toInt());
    EXPECT_EQ(v.translate(), special.value("translate").toInt());
    EXPECT_EQ(v.transcribe(), special.value("transcribe").toInt());
    EXPECT_EQ(v.solm(), special.value("solm").toInt());
    EXPECT_EQ(v.prev(), special.value("prev").toInt());
    EXPECT_EQ(v.noSpeech(), special.value("nosp").toInt());
    EXPECT_EQ(v.noTimestamps(), special.value("not").toInt());
    EXPECT_EQ(v.timestampBegin(), special.value("beg").toInt());

    const QJsonObject strings = reference.value("token_strings").toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it)
        EXPECT_EQ(v.text(it.key().toInt()), it.value().toString().toStdString()) << "token " << it.key().toStdString();
}

// whisper_full's variants on the speech clip: a token limit, a no-speech threshold of 0 (the
// window is dropped as silent) and non-speech token suppression.
TEST_P(WhisperModelVectorsTest, DecodingVariants) {
    Loaded& model = loaded(GetParam());
    const QJsonObject run = WhisperReference::run(model.vectors, QStringLiteral("speech"));
    const auto samples = WhisperReference::audio("speech");
    for (const auto variantValue : run.value("full_variants").toArray()) {
        const QJsonObject variant = variantValue.toObject();
        const QString name = variant.value("variant").toString();
        SCOPED_TRACE(name.toStdString());
        const QJsonArray segments = variant.value("full").toObject().value("segments").toArray();
        WhisperOptions options = referenceOptions();
        if (name == "max_tokens=5") {
            options.maxTokens = 5;
            const WhisperResult result = model.engine->transcribe(samples, options);
            ASSERT_EQ(result.segments.size(), 1u);
            // whisper.cpp gives one token more than asked for; the engine keeps to the limit.
            const std::vector<int> expected = intArray(segments.at(0).toObject().value("token_ids"));
            ASSERT_EQ(expected.size(), 6u);
            std::vector<int> ids;
            for (const auto& token : result.segments[0].tokens)
                ids.push_back(token.id);
            EXPECT_EQ(ids, std::vector<int>(expected.begin(), expected.begin() + 5));
            EXPECT_TRUE(result.segments[0].completed);
        } else if (name == "no_speech_thold=0") {
            options.noSpeechThreshold = 0.0f;
            const WhisperResult result = model.engine->transcribe(samples, options);
            EXPECT_EQ(segments.size(), 0);
            EXPECT_TRUE(result.segments.empty());
            EXPECT_TRUE(result.text.empty());
        } else if (name == "suppress_nst=true") {
            options.suppressNonSpeechTokens = true;
            const WhisperResult result = model.engine->transcribe(samples, options);
            ASSERT_EQ(result.segments.size(), 1u);
            std::vector<int> ids;
            for (const auto& token : result.segments[0].tokens)
                ids.push_back(token.id);
            EXPECT_EQ(ids, intArray(segments.at(0).toObject().value("token_ids")));
        } else {
            ADD_FAILURE() << "unknown variant";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reference, WhisperModelVectorsTest, testing::Values("ref-en", "ref-multi", "ref-v3"),
                         [](const auto& info) { return info.param.substr(4); });

class WhisperLanguageVectorsTest : public testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        if (!WhisperReference::folder())
            GTEST_SKIP() << WhisperReference::missingReason().toStdString();
    }
};

// whisper.cpp softmaxes over 100 slots even for 99-language models (the last one is the translate
// token); the engine only over real languages. Ratios between languages are the same either way.
TEST_P(WhisperLanguageVectorsTest, DetectsTheReferenceLanguage) {
    const auto& param = GetParam();
    Loaded& model = loaded(param.model);
    const QJsonObject detect = WhisperReference::run(model.vectors, param.audio).value("lang_detect").toObject();
    const auto languages = model.engine->detectLanguage(WhisperReference::audio(param.audio.toStdString()));
    ASSERT_EQ(int(languages.size()), model.model->vocabulary().languageCount());
    EXPECT_EQ(languages.front().code, detect.value("detected").toString().toStdString());

    std::map<std::string, double> ours;
    double sum = 0.0;
    for (const auto& language : languages) {
        ours[language.code] = language.probability;
        sum += language.probability;
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    const QJsonArray top = detect.value("top5").toArray();
    const double referenceTop = top.at(0).toArray().at(1).toDouble();
    const double ourTop = ours[top.at(0).toArray().at(0).toString().toStdString()];
    auto expectRatio = [&](const QString& code, double reference) {
        const double expected = reference / referenceTop;
        EXPECT_NEAR(ours[code.toStdString()] / ourTop, expected, kRelativeTolerance * expected) << code.toStdString();
    };
    for (int i = 0; i < top.size(); ++i) {
        expectRatio(top.at(i).toArray().at(0).toString(), top.at(i).toArray().at(1).toDouble());
        EXPECT_EQ(languages[size_t(i)].code, top.at(i).toArray().at(0).toString().toStdString());
    }
    const QJsonObject probabilities = detect.value("probs").toObject();
    for (auto it = probabilities.begin(); it != probabilities.end(); ++it)
        expectRatio(it.key(), it.value().toDouble());
}

INSTANTIATE_TEST_SUITE_P(Reference, WhisperLanguageVectorsTest,
                         testing::Values(RunCase{"ref-multi", "speech", 0}, RunCase{"ref-multi", "silence", 0},
                                         RunCase{"ref-multi", "short", 0}, RunCase{"ref-v3", "speech", 0},
                                         RunCase{"ref-v3", "silence", 0}, RunCase{"ref-v3", "short", 0}),
                         caseName);

} // namespace
