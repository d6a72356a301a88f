#pragma once

#include "capture/tesseract/OCRImagePreparation.h"
#include "capture/tesseract/OCRReadingRules.h"
#include "engine/OCRRecognizing.h"

#include <QString>

#include <chrono>
#include <memory>

namespace pastframe {

// Text recognition with Tesseract's LSTM engine: one region per text line, confidence 0-1,
// rectangles normalised with the origin at the lower left.
//
// One worker thread owns the Tesseract instance, initialised on the first request and reused
// (initialisation reads the language model: ~135 ms). recognize() hands the frame to that
// thread and blocks until it is done, so calls from several threads run one after another. The
// thread runs below normal priority and keeps the frame it read last: the next frame is read
// only where it changed (see OCRReadingRules::readChangesOnly).
//
// Debian's Tesseract runs its OpenMP loops on every core unless OMP_THREAD_LIMIT=1 was in the
// environment when the process started; main() must call ensureSingleThreadedOpenMP() first.
class TesseractOCRRecognizer final : public OCRRecognizing {
public:
    struct Options {
        // Folder holding "<language>.traineddata"; empty means Tesseract's own default.
        QString dataPath;
        QString language = QStringLiteral("eng");
        // A frame whose recognition runs longer is abandoned with TextRecognitionError::timedOut.
        std::chrono::milliseconds timeLimit{30000};
        // The worker thread's nice value (0-19). Recognition is the bulk of the recorder's work and
        // can always wait: what the user does in the foreground comes first.
        int niceness = 10;
        OCRImagePreparation preparation;
        OCRReadingRules rules;
    };

    TesseractOCRRecognizer();
    explicit TesseractOCRRecognizer(Options options);
    // Cancels the frame in progress; callers still waiting get TextRecognitionError::shutDown.
    ~TesseractOCRRecognizer() override;

    TesseractOCRRecognizer(const TesseractOCRRecognizer&) = delete;
    TesseractOCRRecognizer& operator=(const TesseractOCRRecognizer&) = delete;

    // Throws TextRecognitionError. A frame without text gives an empty result. Each window of the
    // layout is read on its own (see OCRReadingRules); the time limit holds for the whole frame.
    OCRResult recognize(const QImage& image, const ScreenLayout& layout) override;
    using OCRRecognizing::recognize;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace pastframe
