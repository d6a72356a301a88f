// The engine's contract with its caller, on small generated models: windows, short and invalid
// input, languages, temperature fallback, cancellation and serialised calls from several threads.
#include "TinyWhisperModel.h"

#include "speech/whisper/WhisperEngine.h"
#include "speech/whisper/WhisperError.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <future>
#include <thread>

using namespace pastframe;
using pastframe::test::TinyWhisperModel;
using Code = WhisperError::Code;

namespace {

std::shared_ptr<const WhisperModel> tinyModel(int nVocab = 51864) {
    pastframe::testing::TemporaryFolder folder;
    TinyWhisperModel::Spec spec;
    spec.nVocab = nVocab;
    const QByteArray bytes = TinyWhisperModel::write(spec).bytes;
    const QString path = folder.filePath(QStringLiteral("tiny.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the test model");
    file.close();
    return WhisperModel::load(path.toStdString());
}

// A chirp with some harmonics: enough structure to give the encoder something to look at.
std::vector<float> tone(double seconds) {
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000.0;
        samples[i] = float(0.3 * std::sin(2 * M_PI * (220 + 40 * t) * t) + 0.1 * std::sin(2 * M_PI * 1250 * t));
    }
    return samples;
}

// Greedy only, nothing judged: every window gives its text.
WhisperOptions plainOptions() {
    WhisperOptions options;
    options.temperatureIncrement = 0.0f;
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    options.sampleLength = 24;
    return options;
}

std::vector<int> idsOf(const WhisperResult& result) {
    std::vector<int> ids;
    for (const auto& segment : result.segments)
        for (const auto& token : segment.tokens)
            ids.push_back(token.id);
    return ids;
}

WhisperError::Code errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const WhisperError& error) {
        return error.errorCode();
    }
    ADD_FAILURE() << "no error";
    return Code::fileUnreadable;
}

TEST(WhisperEngineTest, TranscribesEachThirtySecondWindow) {
    WhisperEngine engine(tinyModel(), 2);
    const auto samples = tone(65.0);
    std::vector<int64_t> progress;
    WhisperOptions options = plainOptions();
    options.progress = [&](int64_t done, int64_t total) {
        progress.push_back(done);
        EXPECT_EQ(total, 6499);
    };
    const WhisperResult result = engine.transcribe(samples, options);
    EXPECT_EQ(progress, (std::vector<int64_t>{0, 3000, 6000}));
    ASSERT_EQ(result.segments.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.segments[i].startFrame, int64_t(i) * 3000);
        EXPECT_FALSE(result.segments[i].tokens.empty());
        EXPECT_LE(result.segments[i].tokens.size(), 24u);
        joined += result.segments[i].text;
        for (const auto& token : result.segments[i].tokens) {
            EXPECT_LE(token.id, engine.model().vocabulary().eot()) << "special or timestamp token sampled";
            EXPECT_GT(token.probability, 0.0f);
            EXPECT_NEAR(std::exp(token.logProbability), token.probability, 1e-6);
        }
    }
    EXPECT_EQ(result.segments.back().endFrame, 6499);
    EXPECT_EQ(result.text, joined);
    EXPECT_EQ(result.language, "en");
    EXPECT_GE(result.noSpeechProbability, 0.0f);
    EXPECT_LE(result.noSpeechProbability, 1.0f);
}

TEST(WhisperEngineTest, InputUnderATenthOfASecondGivesNothing) {
    WhisperEngine engine(tinyModel(), 1);
    for (const size_t count : {size_t(0), size_t(1), size_t(1700)}) {
        const WhisperResult result = engine.transcribe(std::vector<float>(count, 0.1f), plainOptions());
        EXPECT_TRUE(result.segments.empty()) << count;
        EXPECT_TRUE(result.text.empty()) << count;
    }
    // 10 frames of content are the least that is decoded.
    EXPECT_EQ(engine.transcribe(tone(0.2), plainOptions()).segments.size(), 1u);
}

TEST(WhisperEngineTest, RefusesSamplesThatAreNotNumbers) {
    WhisperEngine engine(tinyModel(), 1);
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        auto samples = tone(1.0);
        samples[4000] = bad;
        EXPECT_EQ(errorOf([&] { engine.transcribe(samples, plainOptions()); }), Code::invalidAudio);
    }
}

TEST(WhisperEngineTest, LanguageChoice) {
    // English-only models always decode English, whatever is asked.
    WhisperEngine english(tinyModel(51864), 1);
    WhisperOptions options = plainOptions();
    options.language = "de";
    EXPECT_EQ(english.transcribe(tone(2.0), options).language, "en");
    EXPECT_EQ(english.detectLanguage(tone(2.0)).front().code, "en");

    // A 99-language model has no Cantonese; unknown codes are refused too.
    WhisperEngine multilingual(tinyModel(51865), 1);
    for (const char* code : {"yue", "xx", "english"}) {
        options.language = code;
        EXPECT_EQ(errorOf([&] { multilingual.transcribe(tone(2.0), options); }), Code::unsupportedLanguage) << code;
    }
    options.language = "de";
    EXPECT_EQ(multilingual.transcribe(tone(2.0), options).language, "de");

    // Detection picks the most likely language and decodes with it.
    const auto languages = multilingual.detectLanguage(tone(2.0));
    ASSERT_EQ(languages.size(), 99u);
    options.language.clear();
    EXPECT_EQ(multilingual.transcribe(tone(2.0), options).language, languages.front().code);
}

TEST(WhisperEngineTest, FallsBackToHigherTemperaturesAndIsReproducible) {
    WhisperEngine engine(tinyModel(), 2);
    const auto samples = tone(3.0);
    WhisperOptions options = plainOptions();
    options.temperatureIncrement = 0.25f;
    options.temperatureFallbackCount = 4;
    // No window can be this likely: every attempt falls back, the last one is kept.
    options.logProbThreshold = 0.0f;
    options.seed = 7;
    const WhisperResult hot = engine.transcribe(samples, options);
    ASSERT_EQ(hot.segments.size(), 1u);
    EXPECT_FLOAT_EQ(hot.segments[0].temperature, 1.0f);
    EXPECT_EQ(idsOf(engine.transcribe(samples, options)), idsOf(hot)) << "same seed, same tokens";

    // A window that never ends is a failure too.
    options.logProbThreshold = -1000.0f;
    EXPECT_FLOAT_EQ(engine.transcribe(samples, options).segments[0].temperature, 1.0f);
    EXPECT_FALSE(engine.transcribe(samples, options).segments[0].completed);

    // A confident, finished window is kept at temperature 0.
    options.maxTokens = 10;
    const WhisperResult confident = engine.transcribe(samples, options);
    EXPECT_FLOAT_EQ(confident.segments[0].temperature, 0.0f);
    EXPECT_EQ(confident.segments[0].tokens.size(), 10u);
    EXPECT_TRUE(confident.segments[0].completed);

    // A window the model finds silent gives no text and is not retried.
    options.logProbThreshold = 0.0f;
    options.noSpeechThreshold = 0.0f;
    const WhisperResult silent = engine.transcribe(samples, options);
    EXPECT_TRUE(silent.segments.empty());
    EXPECT_TRUE(silent.text.empty());
}

TEST(WhisperEngineTest, CancelStopsTheRunningCallOnly) {
    WhisperEngine engine(tinyModel(), 2);
    const auto samples = tone(65.0);
    WhisperOptions options = plainOptions();
    options.progress = [&](int64_t done, int64_t) {
        if (done == 3000)
            engine.cancel();
    };
    EXPECT_EQ(errorOf([&] { engine.transcribe(samples, options); }), Code::cancelled);
    // The engine stays usable and a later call is not affected.
    EXPECT_EQ(engine.transcribe(samples, plainOptions()).segments.size(), 3u);
}

TEST(WhisperEngineTest, CancelFromAnotherThread) {
    WhisperEngine engine(tinyModel(), 2);
    const auto samples = tone(65.0);
    std::promise<void> started, cancelled;
    WhisperOptions options = plainOptions();
    options.progress = [&](int64_t done, int64_t) {
        if (done == 0) {
            started.set_value();
            cancelled.get_future().wait();
        }
    };
    auto call = std::async(std::launch::async, [&] { return errorOf([&] { engine.transcribe(samples, options); }); });
    started.get_future().wait();
    engine.cancel();
    cancelled.set_value();
    EXPECT_EQ(call.get(), Code::cancelled);
}

TEST(WhisperEngineTest, ConcurrentCallsAreSerialisedAndAgree) {
    WhisperEngine engine(tinyModel(), 2);
    const auto first = tone(4.0);
    auto second = tone(7.0);
    for (auto& v : second)
        v *= 0.5f;
    const auto expectedFirst = idsOf(engine.transcribe(first, plainOptions()));
    const auto expectedSecond = idsOf(engine.transcribe(second, plainOptions()));
    std::vector<std::future<std::vector<int>>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(
            std::launch::async, [&, i] { return idsOf(engine.transcribe(i % 2 ? second : first, plainOptions())); }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(calls[size_t(i)].get(), i % 2 ? expectedSecond : expectedFirst) << i;
}

TEST(WhisperEngineTest, ThreadCountDoesNotChangeTheTranscript) {
    const auto model = tinyModel();
    const auto samples = tone(5.0);
    WhisperEngine one(model, 1);
    WhisperEngine three(model, 3);
    EXPECT_EQ(idsOf(one.transcribe(samples, plainOptions())), idsOf(three.transcribe(samples, plainOptions())));
}

TEST(WhisperEngineTest, ErrorDescriptionsAreFixedSentences) {
    EXPECT_EQ(WhisperError(Code::cancelled).description(), QStringLiteral("The transcription was cancelled."));
    EXPECT_EQ(WhisperError(Code::unsupportedTensorType, QStringLiteral("q5_0")).description(),
              QStringLiteral("The speech model stores its weights in a format this engine cannot read. (q5_0)"));
    EXPECT_EQ(WhisperError(Code::missingTensor).domain(), QStringLiteral("Pastframe.WhisperError"));
}

} // namespace
