#include "capture/tesseract/TesseractOCRRecognizer.h"

#include "capture/tesseract/ChangedAreas.h"
#include "capture/tesseract/LeptonicaMessages.h"
#include "capture/tesseract/OCRReadingPlan.h"
#include "capture/tesseract/TableRowOrder.h"
#include "capture/tesseract/TextRecognitionError.h"
#include "engine/NormalizeRecognizedText.h"
#include "engine/base/AppLogger.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace pastframe {

namespace {

// Below this many pixels on a side no glyph can be told apart; Tesseract only warns about it.
constexpr int kMinimumSide = 3;

// `rect` in pixels, origin top left, right and bottom inclusive.
QRectF normalizedLowerLeftRect(const QRect& rect, const QSize& size) {
    const double width = size.width();
    const double height = size.height();
    return QRectF(rect.left() / width, 1.0 - (rect.bottom() + 1) / height, rect.width() / width,
                  rect.height() / height);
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

    OCRResult submit(const QImage& image, const ScreenLayout& layout) {
        auto job = std::make_shared<Job>();
        job->image = image;
        job->layout = layout;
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
        ScreenLayout layout;
        std::promise<OCRResult> promise;
    };

    void run() {
        // On Linux a thread has a nice value of its own; PRIO_PROCESS with a thread id sets it.
        if (m_options.niceness > 0 && setpriority(PRIO_PROCESS, id_t(gettid()), m_options.niceness) != 0)
            qCDebug(AppLogger::capture(), "Text recognition keeps normal priority: %s", std::strerror(errno));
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
                job->promise.set_value(recognizeHere(job->image, job->layout));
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
        routeLeptonicaMessagesToDebugLog();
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
        // Tesseract's names for its thresholding methods: 0 Otsu, 1 tiled Otsu, 2 Sauvola.
        api->SetVariable("thresholding_method", m_options.rules.localThreshold ? "2" : "0");
        // Tesseract reads every line it is unsure of a second time inverted, in case it is light on
        // dark. With each window inverted on its own when dark, that second reading finds nothing
        // new and costs a third of the time (a dark terminal: 1.3 s instead of 0.8 s).
        if (m_options.rules.readWindowsApart && m_options.preparation.invertDarkImages)
            api->SetVariable("tessedit_do_invert", "0");
        m_api = std::move(api);
        qCInfo(AppLogger::capture(), "Text recognition engine ready in %lld ms", qint64(timer.elapsed()));
    }

    OCRResult recognizeHere(const QImage& image, const ScreenLayout& layout) {
        if (image.isNull())
            throw TextRecognitionError(TextRecognitionError::Code::invalidImage);
        // A reading that failed leaves nothing to compare the next frame with.
        std::optional<FrameReading> before = std::move(m_before);
        m_before.reset();
        const OCRReadingRules& rules = m_options.rules;
        std::vector<OCRPiece> pieces = planScreenReading(
            image.size(), layout, rules.readWindowsApart ? WindowReading::apart : WindowReading::wholeFrame);
        if (rules.readDarkPanelsApart)
            pieces = withDarkPanelsApart(image, std::move(pieces));
        std::vector<PieceChanges> plans;
        if (rules.readChangesOnly && before)
            plans = findPieceChanges(*before, image, pieces);
        else
            for (const OCRPiece& piece : pieces) {
                plans.emplace_back();
                plans.back().piece = piece;
            }
        before.reset();

        QElapsedTimer elapsed;
        elapsed.start();
        const auto remaining = [&] {
            const qint64 left = qint64(m_options.timeLimit.count()) - elapsed.elapsed();
            if (left <= 0)
                throw timedOut(image.size());
            return left;
        };
        FrameReading reading;
        reading.image = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
        int continued = 0, readings = 0;
        OCRResult result;
        QStringList lines;
        const QSize size = image.size();
        for (const PieceChanges& plan : plans) {
            PieceReading piece{plan.piece, plan.preparation, {}};
            if (plan.readWhole() || darknessChanged(image, plan)) {
                PieceOutcome outcome = readPiece(image, plan.piece, remaining(), std::nullopt);
                piece.lines = std::move(outcome.lines);
                piece.preparation = outcome.preparation;
                ++readings;
            } else {
                ++continued;
                std::vector<std::vector<RecognizedLine>> read;
                for (const QRect& band : plan.bands) {
                    const OCRPiece part{band, plan.piece.area.intersected(band), plan.piece.bundleIdentifier,
                                        plan.piece.window};
                    PieceOutcome outcome = readPiece(image, part, remaining(), plan.preparation);
                    read.push_back(std::move(outcome.lines));
                    ++readings;
                }
                piece.lines = mergeCarriedAndRead(plan, std::move(read));
            }
            for (const RecognizedLine& line : piece.lines) {
                OCRRegion region;
                region.id = QUuid::createUuid();
                region.text = line.text;
                region.normalizedRect = normalizedLowerLeftRect(line.rect, size);
                region.confidence = line.confidence;
                result.regions.append(region);
                lines.append(line.text);
            }
            reading.pieces.push_back(std::move(piece));
        }
        result.text = normalizeRecognizedText(lines.join(QLatin1Char('\n')));
        result.extent = continued == 0  ? OCRResult::Extent::whole
                        : readings == 0 ? OCRResult::Extent::none
                                        : OCRResult::Extent::inPart;
        if (rules.readChangesOnly)
            m_before = std::move(reading);
        return result;
    }

    TextRecognitionError timedOut(QSize size) const {
        // A detail: the error reaches the engine, which says the frame was lost (once a minute at most).
        qCDebug(AppLogger::capture(), "Text recognition stopped after %lld ms on a %dx%d frame",
                qint64(m_options.timeLimit.count()), size.width(), size.height());
        return TextRecognitionError(TextRecognitionError::Code::timedOut);
    }

    struct PieceOutcome {
        std::vector<RecognizedLine> lines;
        PiecePreparation preparation;
    };

    // The lines of one piece, in frame pixels, in reading order. A part of a piece read before is
    // prepared as that piece was (`given`), so that its lines read as they did within it.
    PieceOutcome readPiece(const QImage& frame, const OCRPiece& piece, qint64 timeLimitMs,
                           const std::optional<PiecePreparation>& given) {
        const OCRImagePreparation& preparation = m_options.preparation;
        const OCRReadingRules& rules = m_options.rules;
        PieceOutcome outcome;
        QImage grey = greyPieceForOCR(frame, piece.bounds, piece.area);
        // Also for a piece with nothing to read: the next frame's is prepared the same way.
        outcome.preparation.inverted =
            given ? given->inverted : preparation.invertDarkImages && showsMostlyDark(grey, piece);
        if (grey.width() < kMinimumSide || grey.height() < kMinimumSide || isBlank(grey))
            return outcome;
        if (outcome.preparation.inverted)
            grey.invertPixels();
        if (rules.stretchContrast && outcome.preparation.inverted) {
            outcome.preparation.levels = given ? given->levels : greyLevels(grey);
            stretchContrast(grey, outcome.preparation.levels, rules.stretchBelow);
        }
        const bool terminal = piece.bundleIdentifier && OCRReadingRules::isTerminal(*piece.bundleIdentifier);
        const bool enlargedTerminal = rules.enlargeTerminals && terminal;
        double wanted = enlargedTerminal ? std::max(preparation.upscale, rules.enlargement) : preparation.upscale;
        if (given && !enlargedTerminal)
            wanted = given->scale;
        double scale = scaleForOCR(grey.size(), wanted, preparation);
        ensureInitialised();
        m_api->SetPageSegMode(terminal && rules.terminalsAsOneBlock ? tesseract::PSM_SINGLE_BLOCK
                                                                    : tesseract::PSM_AUTO);
        QImage input = scaled(grey, scale);
        m_api->SetImage(input.constBits(), input.width(), input.height(), 1, int(input.bytesPerLine()));
        // Results and the copied image are dropped after each piece; only the model stays.
        const auto clear = qScopeGuard([this] { m_api->Clear(); });
        if (!given && !enlargedTerminal && rules.smallTextLineHeight > 0 && rules.enlargement > scale) {
            // Layout analysis alone is a small part of a reading, and at this scale Tesseract keeps
            // its result for the reading that follows.
            const double height = medianLineHeight() / scale;
            const double larger = scaleForOCR(grey.size(), rules.enlargement, preparation);
            if (height > 0 && height <= rules.smallTextLineHeight && larger > scale + 1e-9) {
                scale = larger;
                input = scaled(grey, scale);
                m_api->SetImage(input.constBits(), input.width(), input.height(), 1, int(input.bytesPerLine()));
            }
        }
        outcome.preparation.scale = scale;
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &Worker::cancelRequested;
        monitor.cancel_this = this;
        monitor.set_deadline_msecs(int32_t(std::clamp<qint64>(timeLimitMs, 1, INT32_MAX)));
        if (m_api->Recognize(&monitor) != 0) {
            if (m_cancel)
                throw TextRecognitionError(TextRecognitionError::Code::shutDown);
            if (monitor.deadline_exceeded())
                throw timedOut(frame.size());
            throw TextRecognitionError(TextRecognitionError::Code::recognitionFailed);
        }
        outcome.lines = collectLines(scale, piece);
        if (rules.keepTableRows)
            outcome.lines = keepTableRows(std::move(outcome.lines));
        return outcome;
    }

    // Whether a piece is dark is a matter of what it shows: the fill where something else lies over
    // it (a window painted black) must not decide how its own text is read.
    static bool showsMostlyDark(const QImage& grey, const OCRPiece& piece) {
        return isMostlyDark(grey, piece.area.translated(-piece.bounds.topLeft()));
    }

    // A window read in part is prepared as it was when read before; once it has turned from light
    // to dark or back (a light part of a page uncovered), that preparation would read its text
    // inside out, the lines carried over with it: it is read whole. Only a change can turn it, and
    // a piece that did not change has nothing to read.
    bool darknessChanged(const QImage& frame, const PieceChanges& plan) const {
        if (!m_options.preparation.invertDarkImages || plan.bands.empty())
            return false;
        const QImage grey = greyPieceForOCR(frame, plan.piece.bounds, plan.piece.area);
        return showsMostlyDark(grey, plan.piece) != plan.preparation.inverted;
    }

    // A plain desktop background or an empty window: Tesseract would spend a layout analysis of the
    // whole area to find nothing.
    static bool isBlank(const QImage& grey) {
        const uchar first = grey.constScanLine(0)[0];
        for (int y = 0; y < grey.height(); ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < grey.width(); ++x)
                if (row[x] != first)
                    return false;
        }
        return true;
    }

    static QImage scaled(const QImage& grey, double scale) {
        if (std::abs(scale - 1.0) <= 1e-9)
            return grey;
        const int width = std::max(1, int(std::lround(grey.width() * scale)));
        const int height = std::max(1, int(std::lround(grey.height() * scale)));
        return grey.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    double medianLineHeight() {
        const std::unique_ptr<tesseract::PageIterator> it(m_api->AnalyseLayout());
        if (!it)
            return 0;
        std::vector<int> heights;
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->Empty(tesseract::RIL_TEXTLINE) &&
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                heights.push_back(bottom - top);
        } while (it->Next(tesseract::RIL_TEXTLINE));
        if (heights.empty())
            return 0;
        std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
        return heights[heights.size() / 2];
    }

    // Rectangles go back from the (scaled) piece to the frame; a line whose middle is not on the
    // piece's own area was read on blanked pixels and is dropped.
    std::vector<RecognizedLine> collectLines(double scale, const OCRPiece& piece) {
        std::vector<RecognizedLine> lines;
        const std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
        if (!it)
            return lines;
        constexpr auto level = tesseract::RIL_TEXTLINE;
        int block = -1;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_BLOCK))
                ++block;
            if (it->Empty(level))
                continue;
            const std::unique_ptr<char[]> utf8(it->GetUTF8Text(level));
            const QString text = QString::fromUtf8(utf8.get()).trimmed();
            int left = 0, top = 0, right = 0, bottom = 0;
            if (text.isEmpty() || !it->BoundingBox(level, &left, &top, &right, &bottom))
                continue;
            const QPoint origin = piece.bounds.topLeft();
            const int x0 = origin.x() + int(std::floor(left / scale));
            const int y0 = origin.y() + int(std::floor(top / scale));
            const int x1 = origin.x() + int(std::ceil(right / scale));
            const int y1 = origin.y() + int(std::ceil(bottom / scale));
            const QRect rect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
            if (!piece.area.contains(rect.center()))
                continue;
            const double confidence = std::clamp(double(it->Confidence(level)) / 100.0, 0.0, 1.0);
            lines.push_back({text, rect, confidence, std::max(block, 0)});
        } while (it->Next(level));
        return lines;
    }

    static bool cancelRequested(void* worker, int /*words*/) { return static_cast<Worker*>(worker)->m_cancel.load(); }

    const Options m_options;
    std::unique_ptr<tesseract::TessBaseAPI> m_api; // used on m_thread only
    std::optional<FrameReading> m_before;          // used on m_thread only: the frame read last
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

OCRResult TesseractOCRRecognizer::recognize(const QImage& image, const ScreenLayout& layout) {
    return m_worker->submit(image, layout);
}

} // namespace pastframe
