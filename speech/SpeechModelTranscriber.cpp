#include "speech/SpeechModelTranscriber.h"

#include "engine/OstrelModelDiagnostics.h"
#include "engine/base/AppLogger.h"
#include "speech/AudioTranscriberError.h"
#include "speech/SpeechModelStorage.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace pastframe {

namespace {

using Op = RemoteDiagnostics::Operation;

// Characters as the user perceives them.
qsizetype perceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

const std::vector<QRegularExpression>& nonSpeechPatterns() {
    static const std::vector<QRegularExpression> kPatterns = [] {
        const QString sources[] = {
            QStringLiteral("\\([^)]*\\)"),     QStringLiteral("\\[[^\\]]*\\]"),
            QStringLiteral("\\*[^*]*\\*"),     QStringLiteral("[\u266A\u266B]+[^\u266A\u266B]*[\u266A\u266B]+"),
            QStringLiteral("[\u266A\u266B]+"),
        };
        std::vector<QRegularExpression> patterns;
        for (const QString& source : sources) {
            QRegularExpression pattern(source);
            if (pattern.isValid())
                patterns.push_back(pattern);
        }
        return patterns;
    }();
    return kPatterns;
}

} // namespace

SpeechModelTranscriber::SpeechModelTranscriber(QString variant, std::shared_ptr<SpeechEngine> engine,
                                               const SpeechModelStorage& storage)
    : m_shared(std::make_shared<Shared>()), m_engine(std::move(engine)), m_storage(storage) {
    m_shared->state.variant = std::move(variant);
}

SpeechModelTranscriber::~SpeechModelTranscriber() {
    // Older loads of the same variant too; the lock is not held while waiting, as a load that ends
    // takes it to publish its model.
    for (LoadThread& load : m_loads)
        load.stop.request_stop();
    for (LoadThread& load : m_loads)
        load.thread.join();
}

void SpeechModelTranscriber::joinEndedLoads() {
    std::erase_if(m_loads, [](LoadThread& load) {
        if (load.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
        load.thread.join(); // its result is set as the last thing it does
        return true;
    });
}

QString SpeechModelTranscriber::variant() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state.variant;
}

void SpeechModelTranscriber::setVariant(const QString& variant) {
    std::lock_guard lock(m_shared->mutex);
    State& state = m_shared->state;
    state.loadStop.request_stop();
    state.loadStop = std::stop_source();
    state.loadTask = {};
    state.loadedModel.reset();
    state.variant = variant;
    // Any load still running belongs to the past.
    ++state.loadGeneration;
}

void SpeechModelTranscriber::preload() {
    const QString loadVariant = variant();
    if (!m_storage.modelsBaseFolder()) {
        qCCritical(AppLogger::capture(), "No writable folder for Whisper models could be created");
        captureFailure(std::make_exception_ptr(AudioTranscriberError::modelUnavailable(
                           AudioTranscriberError::DownloadFailure::noModelsFolder)),
                       Op::transcriptionModelLoad);
        return;
    }
    // Resolved here rather than in the load thread: the registry's settings object is not thread-safe.
    const auto modelFile = m_storage.installedModelFile(loadVariant);
    if (!modelFile) {
        qCInfo(AppLogger::capture(),
               "Whisper model %s not downloaded; transcription disabled until it is downloaded in Settings",
               qUtf8Printable(loadVariant));
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state.variant == loadVariant) {
            m_shared->state.loadTask = {};
            ++m_shared->state.loadGeneration;
        }
        return;
    }

    joinEndedLoads();
    auto promise = std::make_shared<std::promise<LoadResult>>();
    std::shared_future<LoadResult> result = promise->get_future().share();
    quint64 generation = 0;
    std::stop_source stopSource;
    {
        std::lock_guard lock(m_shared->mutex);
        State& state = m_shared->state;
        if (state.variant != loadVariant)
            return; // changed meanwhile; the caller of setVariant preloads again
        generation = ++state.loadGeneration;
        state.unavailableSaid = false;
        state.loadStop = stopSource;
        state.loadTask = result;
    }
    std::thread thread([weak = std::weak_ptr<Shared>(m_shared), engine = m_engine, loadVariant, file = *modelFile,
                        generation, stop = stopSource.get_token(), promise]() mutable {
        promise->set_value(runLoad(std::move(weak), std::move(engine), loadVariant, file, generation, stop));
    });
    m_loads.push_back(LoadThread{std::move(thread), std::move(result), std::move(stopSource)});
}

SpeechModelTranscriber::LoadResult SpeechModelTranscriber::runLoad(std::weak_ptr<Shared> weak,
                                                                   std::shared_ptr<SpeechEngine> engine,
                                                                   QString variant, QString modelFile,
                                                                   quint64 generation, std::stop_token stop) {
    if (weak.expired())
        return nullptr;
    qCInfo(AppLogger::capture(), "Whisper is loading model %s from %s", qUtf8Printable(variant),
           qUtf8Printable(modelFile));
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<LoadedSpeechModel> loaded;
    std::exception_ptr failure;
    try {
        loaded = engine->load(modelFile, stop);
        if (!loaded)
            throw AudioTranscriberError::modelLoadFailed(QStringLiteral("the engine returned no model"));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (stop.stop_requested()) {
            // Abandoned by a variant change or by the transcriber going away: not a failure.
            qCInfo(AppLogger::capture(), "Whisper stopped loading model %s", qUtf8Printable(variant));
        } else {
            qCCritical(AppLogger::capture(), "Whisper failed to load: %s", qUtf8Printable(describeException(failure)));
            captureFailure(failure, Op::transcriptionModelLoad);
        }
        if (auto shared = weak.lock()) {
            std::lock_guard lock(shared->mutex);
            // Only the newest load speaks for the state; an older one's failure must not stop
            // transcriptions from waiting for the newer one.
            if (shared->state.loadGeneration == generation)
                shared->state.loadTask = {};
        }
        return nullptr;
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qCInfo(AppLogger::capture(), "Whisper model loaded in %.2fs", seconds);
    auto model = std::make_shared<LoadedModel>();
    model->variant = variant;
    model->speechEngine = std::move(loaded);
    if (auto shared = weak.lock()) {
        std::lock_guard lock(shared->mutex);
        State& state = shared->state;
        if (state.loadGeneration == generation && state.variant == variant) {
            state.loadedModel = model;
            state.loadTask = {};
        }
    }
    // Callers already waiting on this load get its model, stored or not.
    return model;
}

std::shared_ptr<SpeechModelTranscriber::LoadedModel> SpeechModelTranscriber::currentModel() const {
    std::shared_future<LoadResult> task;
    QString loadingVariant;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state.loadedModel)
            return m_shared->state.loadedModel;
        task = m_shared->state.loadTask;
        loadingVariant = m_shared->state.variant;
    }
    if (!task.valid())
        return nullptr;
    // A large model takes seconds to load: the line explains a chunk that seems to stall.
    qCDebug(AppLogger::capture(), "Waiting for Whisper model %s to finish loading", qUtf8Printable(loadingVariant));
    return task.get();
}

bool SpeechModelTranscriber::isModelAvailable() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state.loadedModel || m_shared->state.loadTask.valid();
}

float SpeechModelTranscriber::rootMeanSquare(const std::vector<float>& samples) {
    if (samples.empty())
        return 0;
    float sum = 0;
    for (float x : samples)
        sum += x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

float SpeechModelTranscriber::normalizePeak(std::vector<float>& samples) {
    if (samples.empty())
        return 0;
    float peak = 0;
    for (float x : samples)
        if (std::fabs(x) > peak) // a NaN never compares greater
            peak = std::fabs(x);
    if (peak > 0 && peak < kTargetPeak) {
        const float factor = kTargetPeak / peak;
        for (float& x : samples)
            x *= factor;
    }
    return peak;
}

QString SpeechModelTranscriber::stripNonSpeechAnnotations(const QString& text) {
    QString result = text;
    for (const QRegularExpression& pattern : nonSpeechPatterns())
        result.replace(pattern, QStringLiteral(" "));
    return result.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
        .join(QLatin1Char(' '))
        .trimmed();
}

SpeechDecodingOptions SpeechModelTranscriber::decodingOptions(const QString& variant) {
    SpeechDecodingOptions options;
    if (variant.endsWith(QLatin1String(".en")))
        options.language = QStringLiteral("en");
    return options;
}

std::optional<QString> SpeechModelTranscriber::transcribe(const AudioChunkPayload& chunk) {
    const QString source = rawValue(chunk.source);
    const float rms = rootMeanSquare(chunk.pcm);
    qCDebug(AppLogger::capture(), "Transcribing %s chunk: %fs, RMS %f", qUtf8Printable(source), chunk.duration,
            double(rms));
    if (!(rms >= kSilenceThreshold)) {
        qCDebug(AppLogger::capture(), "Skipping %s chunk: below silence threshold", qUtf8Printable(source));
        return QString();
    }

    const auto model = currentModel();
    if (!model) {
        bool said = false;
        {
            std::lock_guard lock(m_shared->mutex);
            said = std::exchange(m_shared->state.unavailableSaid, true);
        }
        if (!said)
            qCCritical(AppLogger::capture(), "Whisper is unavailable; skipping the chunk");
        else
            qCDebug(AppLogger::capture(), "Whisper is still unavailable; skipping the chunk");
        return QString();
    }
    std::vector<float> samples = chunk.pcm;
    if (samples.empty())
        return QString();
    const float peak = normalizePeak(samples);
    qCDebug(AppLogger::capture(), "Normalized %s chunk: peak before = %f", qUtf8Printable(source), double(peak));

    // The language follows the model that actually decodes, which may be an older load than the
    // current variant.
    const SpeechDecodingOptions options = decodingOptions(model->variant);
    std::vector<SpeechTranscriptionResult> results;
    try {
        std::lock_guard serial(model->transcriptionMutex);
        results = model->speechEngine->transcribe(samples, options);
    } catch (...) {
        const auto failure = std::current_exception();
        qCCritical(AppLogger::capture(), "Whisper transcription failed: %s",
                   qUtf8Printable(describeException(failure)));
        captureFailure(failure, Op::audioTranscribe);
        return std::nullopt;
    }

    QStringList texts;
    for (const auto& result : results)
        texts << result.text;
    const QString trimmed = texts.join(QLatin1Char(' ')).trimmed();
    const QString cleaned = stripNonSpeechAnnotations(trimmed);
    if (cleaned != trimmed)
        qCDebug(AppLogger::capture(), "Stripped non-speech annotations from %s chunk (%lld \u2192 %lld chars)",
                qUtf8Printable(source), static_cast<long long>(perceivedLength(trimmed)),
                static_cast<long long>(perceivedLength(cleaned)));
    if (!cleaned.isEmpty())
        qCDebug(AppLogger::capture(), "Transcribed %s chunk (%lld chars)", qUtf8Printable(source),
                static_cast<long long>(perceivedLength(cleaned)));
    else
        qCDebug(AppLogger::capture(), "Whisper returned empty text for %s chunk", qUtf8Printable(source));
    return cleaned;
}

} // namespace pastframe
