// The transcriber's engine over our Whisper inference: it must hand the transcriber exactly what
// the inference decodes, and turn the inference's failures into the transcriber's error cases.
#include "speech/WhisperSpeechEngine.h"
#include "speech/SpeechEngineError.h"
#include "speech/whisper/WhisperEngine.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

QString referenceFolder() {
    const QString override = qEnvironmentVariable("PASTFRAME_WHISPER_REF");
    if (!override.isEmpty())
        return override;
    return qEnvironmentVariable("PASTFRAME_SOURCE_DIR") + QStringLiteral("/../shared/whisper");
}

std::vector<float> readFloats(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

} // namespace

TEST(WhisperSpeechEngine, GivesTheTranscriberWhatTheInferenceDecodes) {
    const QString model = referenceFolder() + QStringLiteral("/models/ref-en.bin");
    const std::vector<float> speech = readFloats(referenceFolder() + QStringLiteral("/audio/speech.f32"));
    if (!QFile::exists(model) || speech.empty())
        GTEST_SKIP() << "whisper reference material not found at " << referenceFolder().toStdString();

    SpeechDecodingOptions options;
    options.language = QStringLiteral("en");
    options.temperatureFallbackCount = 0;
    WhisperSpeechEngine engine(2);
    auto loaded = engine.load(model, {});
    const auto results = loaded->transcribe(speech, options);

    WhisperOptions direct;
    direct.language = "en";
    direct.temperatureFallbackCount = 0;
    const WhisperResult expected = WhisperEngine::load(model.toStdString(), 2)->transcribe(speech, direct);

    ASSERT_EQ(results.size(), expected.segments.size());
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].text, QString::fromUtf8(expected.segments[i].text));
        EXPECT_FLOAT_EQ(results[i].noSpeechProbability, expected.segments[i].noSpeechProbability);
        EXPECT_EQ(results[i].language, QStringLiteral("en"));
    }
}

TEST(WhisperSpeechEngine, DamagedFilesBecomeTheTranscribersErrors) {
    pastframe::testing::TemporaryFolder folder;
    const QString notAModel = folder.filePath(QStringLiteral("ggml-base.en.bin"));
    QFile file(notAModel);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a model file at all");
    file.close();

    const std::pair<QString, SpeechEngineError::Code> cases[] = {
        {folder.filePath(QStringLiteral("missing.bin")), SpeechEngineError::Code::unreadableModelFile},
        {notAModel, SpeechEngineError::Code::invalidModelFile},
    };
    WhisperSpeechEngine engine(1);
    for (const auto& [path, code] : cases) {
        try {
            engine.load(path, {});
            ADD_FAILURE() << "loaded " << path.toStdString();
        } catch (const SpeechEngineError& error) {
            EXPECT_EQ(error.errorCode(), code) << path.toStdString();
            EXPECT_FALSE(error.description().isEmpty());
        }
    }

    std::stop_source stop;
    stop.request_stop();
    try {
        engine.load(notAModel, stop.get_token());
        ADD_FAILURE() << "a cancelled load went on";
    } catch (const SpeechEngineError& error) {
        EXPECT_EQ(error.errorCode(), SpeechEngineError::Code::cancelled);
    }
}
