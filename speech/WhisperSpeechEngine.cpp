#include "speech/WhisperSpeechEngine.h"

#include "speech/SpeechEngineError.h"
#include "speech/whisper/WhisperEngine.h"
#include "speech/whisper/WhisperError.h"

#include <new>

namespace pastframe {

namespace {

SpeechEngineError::Code speechCode(WhisperError::Code code) {
    switch (code) {
    case WhisperError::Code::fileUnreadable:
        return SpeechEngineError::Code::unreadableModelFile;
    case WhisperError::Code::notAWhisperModel:
    case WhisperError::Code::invalidHyperParameters:
    case WhisperError::Code::unsupportedTensorType:
    case WhisperError::Code::truncatedFile:
    case WhisperError::Code::unknownTensor:
    case WhisperError::Code::tensorShapeMismatch:
    case WhisperError::Code::duplicateTensor:
    case WhisperError::Code::missingTensor:
        return SpeechEngineError::Code::invalidModelFile;
    case WhisperError::Code::cancelled:
        return SpeechEngineError::Code::cancelled;
    case WhisperError::Code::invalidAudio:
    case WhisperError::Code::unsupportedLanguage:
        break;
    }
    return SpeechEngineError::Code::transcriptionFailed;
}

// Runs `body`, turning the engine's own failures into the transcriber's error type.
template <typename Body> auto translatingErrors(Body&& body) {
    try {
        return body();
    } catch (const WhisperError& error) {
        throw SpeechEngineError(speechCode(error.errorCode()), error.description());
    } catch (const std::bad_alloc&) {
        throw SpeechEngineError(SpeechEngineError::Code::outOfMemory,
                                QStringLiteral("Not enough memory for the speech model."));
    }
}

class LoadedWhisperModel final : public LoadedSpeechModel {
public:
    explicit LoadedWhisperModel(std::unique_ptr<WhisperEngine> engine) : m_engine(std::move(engine)) {}

    std::vector<SpeechTranscriptionResult> transcribe(const std::vector<float>& samples,
                                                      const SpeechDecodingOptions& options) override {
        WhisperOptions whisper;
        whisper.language = options.language ? options.language->toStdString() : std::string();
        whisper.temperature = options.temperature;
        whisper.temperatureIncrement = options.temperatureIncrementOnFallback;
        whisper.temperatureFallbackCount = options.temperatureFallbackCount;
        whisper.sampleLength = options.sampleLength;
        whisper.topK = options.topK;
        whisper.suppressBlank = options.suppressBlank;
        whisper.compressionRatioThreshold = options.compressionRatioThreshold;
        whisper.logProbThreshold = options.logProbThreshold;
        whisper.firstTokenLogProbThreshold = options.firstTokenLogProbThreshold;
        whisper.noSpeechThreshold = options.noSpeechThreshold;

        const WhisperResult result = translatingErrors([&] { return m_engine->transcribe(samples, whisper); });
        const QString language = QString::fromStdString(result.language);
        std::vector<SpeechTranscriptionResult> out;
        out.reserve(result.segments.size());
        for (const WhisperSegment& segment : result.segments)
            out.push_back({QString::fromUtf8(segment.text), segment.noSpeechProbability, language});
        return out;
    }

    void cancel() override { m_engine->cancel(); }

private:
    std::unique_ptr<WhisperEngine> m_engine;
};

} // namespace

std::shared_ptr<LoadedSpeechModel> WhisperSpeechEngine::load(const QString& modelFilePath, std::stop_token stop) {
    if (stop.stop_requested())
        throw SpeechEngineError(SpeechEngineError::Code::cancelled, QStringLiteral("The model load was cancelled."));
    auto engine = translatingErrors([&] { return WhisperEngine::load(modelFilePath.toStdString(), m_threads); });
    return std::make_shared<LoadedWhisperModel>(std::move(engine));
}

} // namespace pastframe
