#include "capture/tesseract/TesseractOCRRecognizer.h"

#include "engine/NormalizeRecognizedText.h"
#include "capture/tesseract/TextRecognitionError.h"
#include "engine/AppLogger.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace pastframe {

namespace {

// Below this many pixels on a side no glyph can be told apart; Tesseract only warns about it.
constexpr int kMinimumSide = 3;

QRectF normalizedLowerLeftRect(int left, int top, int right, int bottom, const QSize& size) {
    const double width = size.width();
    const double height = size.height();
    return QRectF(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
}

} // namespace

class TesseractOCRRecognizer::Worker {
public:
    explicit Worker(Options options) : m_options(std::move(options)), m_thread([this] { run(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_cancel = true;
        m_wake.notify_all();
        m_thread.join();
    }

    OCRResult submit(const QImage& image) {
        auto job = std::make_shared<Job>();
        job->image = image;
        std::future<OCRResult> result = job->promise.get_future();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                throw TextRecognitionError(TextRecognitionError::Code::shutDown);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    struct Job {
        QImage image;
        std::promise<OCRResult> promise;
    };

    void run() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            try {
                job->promise.set_value(recognizeHere(job->image));
            } catch (...) {
                job->promise.set_exception(std::current_exception());
            }
        }
        std::deque<std::shared_ptr<Job>> abandoned;
        {
            std::lock_guard lock(m_mutex);
            abandoned.swap(m_jobs);
        }
        for (const auto& job : abandoned)
            job->promise.set_exception(
                std::make_exception_ptr(TextRecognitionError(TextRecognitionError::Code::shutDown)));
        // Tesseract's instance is ended on the thread that used it.
        m_api.reset();
    }

    void ensureInitialised() {
        if (m_api)
            return;
        QElapsedTimer timer;
        timer.start();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract writes its notes ("Empty page!!", resolution estimates) to stderr on every
        // frame; this name is its documented way to silence them.
        api->SetVariable("debug_file", "/dev/null");
        const QByteArray dataPath = m_options.dataPath.toLocal8Bit();
        const QByteArray language = m_options.language.toUtf8();
        if (api->Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), language.constData(),
                      tesseract::OEM_LSTM_ONLY) != 0) {
            // Tried again on the next frame (the data may get installed), but reported once.
            if (!m_reportedInitFailure)
                qCWarning(AppLogger::capture(), "Text recognition engine could not load language data \"%s\"",
                          language.constData());
            m_reportedInitFailure = true;
            throw TextRecognitionError(TextRecognitionError::Code::engineUnavailable);
        }
        // The layout analysis of the command-line program: screens hold columns, sidebars and
        // scattered labels, not one block of text.
        api->SetPageSegMode(tesseract::PSM_AUTO);
        m_api = std::move(api);
        qCInfo(AppLogger::capture(), "Text recognition engine ready in %lld ms", qint64(timer.elapsed()));
    }

    OCRResult recognizeHere(const QImage& image) {
        if (image.isNull())
            throw TextRecognitionError(TextRecognitionError::Code::invalidImage);
        const QImage grey = prepareImageForOCR(image, m_options.preparation);
        if (grey.width() < kMinimumSide || grey.height() < kMinimumSide)
            return {};
        ensureInitialised();

        m_api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
        // Results and the copied image are dropped after each frame; only the model stays.
        const auto clear = qScopeGuard([this] { m_api->Clear(); });
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &Worker::cancelRequested;
        monitor.cancel_this = this;
        monitor.set_deadline_msecs(int32_t(std::clamp<qint64>(m_options.timeLimit.count(), 1, INT32_MAX)));
        if (m_api->Recognize(&monitor) != 0) {
            if (m_cancel)
                throw TextRecognitionError(TextRecognitionError::Code::shutDown);
            if (monitor.deadline_exceeded()) {
                qCWarning(AppLogger::capture(), "Text recognition stopped after %lld ms on a %dx%d frame",
                          qint64(m_options.timeLimit.count()), image.width(), image.height());
                throw TextRecognitionError(TextRecognitionError::Code::timedOut);
            }
            throw TextRecognitionError(TextRecognitionError::Code::recognitionFailed);
        }
        return collectLines(grey.size());
    }

    OCRResult collectLines(const QSize& size) {
        OCRResult result;
        QStringList lines;
        const std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
        if (!it)
            return result;
        constexpr auto level = tesseract::RIL_TEXTLINE;
        do {
            if (it->Empty(level))
                continue;
            const std::unique_ptr<char[]> utf8(it->GetUTF8Text(level));
            const QString line = QString::fromUtf8(utf8.get()).trimmed();
            int left = 0, top = 0, right = 0, bottom = 0;
            if (line.isEmpty() || !it->BoundingBox(level, &left, &top, &right, &bottom))
                continue;
            OCRRegion region;
            region.id = QUuid::createUuid();
            region.text = line;
            region.normalizedRect = normalizedLowerLeftRect(left, top, right, bottom, size);
            region.confidence = std::clamp(double(it->Confidence(level)) / 100.0, 0.0, 1.0);
            result.regions.append(region);
            lines.append(line);
        } while (it->Next(level));
        result.text = normalizeRecognizedText(lines.join(QLatin1Char('\n')));
        return result;
    }

    static bool cancelRequested(void* worker, int /*words*/) { return static_cast<Worker*>(worker)->m_cancel.load(); }

    const Options m_options;
    std::unique_ptr<tesseract::TessBaseAPI> m_api; // used on m_thread only
    bool m_reportedInitFailure = false;            // used on m_thread only
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread; // last, so that everything above exists when it starts
};

TesseractOCRRecognizer::TesseractOCRRecognizer() : TesseractOCRRecognizer(Options{}) {}

TesseractOCRRecognizer::TesseractOCRRecognizer(Options options)
    : m_worker(std::make_unique<Worker>(std::move(options))) {}

TesseractOCRRecognizer::~TesseractOCRRecognizer() = default;

OCRResult TesseractOCRRecognizer::recognize(const QImage& image) {
    return m_worker->submit(image);
}

} // namespace pastframe
