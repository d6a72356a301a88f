// Prints the text lines of a PNG as the recorder recognises a frame: each window of the given
// layout on its own, the rest of the screen once, normalised rectangles as they are stored.
//
//   ocr_image [--layout FILE] [--window X,Y,W,H[,CLASS]]... [--masked X,Y,W,H]...
//             [--rules RULES] [--enlargement FACTOR] [--rects] IMAGE.png
//
// Windows are given frontmost first (their rectangles with decorations, in image pixels); a PNG
// made by capture_screen has its layout beside it as IMAGE.windows, read when no window is given.
// --rules: none | all | a list of windows,local-threshold,terminals,small-text,table-rows,terminal-block,
//          contrast,dark-panels (default all).
// --rects: each line is preceded by its rectangle in image pixels (x y w h, origin top left).
#include "OcrRuleSet.h"
#include "ScreenLayoutFile.h"
#include "capture/tesseract/SingleThreadedOpenMP.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "engine/base/Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace pastframe;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ocr_image [--layout FILE] [--window X,Y,W,H[,CLASS]]... [--masked X,Y,W,H]...\n"
                 "                 [--rules %s] [--enlargement FACTOR] [--rects] IMAGE.png\n",
                 qPrintable(bench::readingRuleNames()));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ensureSingleThreadedOpenMP(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QString imagePath, layoutPath;
    QStringList layoutLines;
    OCRReadingRules rules;
    bool rects = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--layout") && hasValue) {
            layoutPath = arguments[++i];
        } else if ((argument == QLatin1String("--window") || argument == QLatin1String("--masked")) && hasValue) {
            layoutLines.append(bench::layoutLineFromOption(argument.mid(2), arguments[++i]));
        } else if (argument == QLatin1String("--rules") && hasValue) {
            const auto named = bench::readingRulesNamed(arguments[++i]);
            if (!named)
                return usage();
            rules = *named;
        } else if (argument == QLatin1String("--enlargement") && hasValue) {
            rules.enlargement = std::max(1.0, arguments[++i].toDouble());
        } else if (argument == QLatin1String("--rects")) {
            rects = true;
        } else if (!argument.startsWith(QLatin1String("--")) && imagePath.isEmpty()) {
            imagePath = argument;
        } else {
            return usage();
        }
    }
    if (imagePath.isEmpty())
        return usage();
    const QImage image(imagePath);
    if (image.isNull()) {
        std::fprintf(stderr, "ocr_image: cannot read %s as an image\n", qPrintable(imagePath));
        return 1;
    }
    if (layoutLines.isEmpty()) {
        if (layoutPath.isEmpty() && imagePath.endsWith(QLatin1String(".png")) &&
            QFile::exists(imagePath.chopped(4) + QStringLiteral(".windows")))
            layoutPath = imagePath.chopped(4) + QStringLiteral(".windows");
        if (!layoutPath.isEmpty()) {
            QFile file(layoutPath);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "ocr_image: cannot read %s\n", qPrintable(layoutPath));
                return 1;
            }
            layoutLines.append(QString::fromUtf8(file.readAll()));
        }
    }
    QString error;
    const auto layout = bench::parseScreenLayout(layoutLines.join(QLatin1Char('\n')), image.size(), &error);
    if (!layout) {
        std::fprintf(stderr, "ocr_image: %s\n", qPrintable(error));
        return 1;
    }

    TesseractOCRRecognizer::Options options;
    options.rules = rules;
    TesseractOCRRecognizer recognizer(options);
    try {
        QImage loading(64, 64, QImage::Format_RGB32); // not of one colour: a blank picture loads no model
        loading.fill(Qt::white);
        QPainter(&loading).fillRect(20, 28, 24, 3, Qt::black);
        recognizer.recognize(loading); // loads the model outside the timing
        QElapsedTimer timer;
        timer.start();
        const OCRResult result = recognizer.recognize(image, *layout);
        const qint64 ms = timer.elapsed();
        for (const OCRRegion& region : result.regions) {
            if (rects) {
                const QRectF& r = region.normalizedRect;
                std::printf("%5ld %5ld %5ld %4ld  ", std::lround(r.x() * image.width()),
                            std::lround((1.0 - r.y() - r.height()) * image.height()),
                            std::lround(r.width() * image.width()), std::lround(r.height() * image.height()));
            }
            std::printf("%s\n", qPrintable(region.text));
        }
        std::fprintf(stderr, "ocr_image: %lld lines in %lld ms (%lld windows)\n", qint64(result.regions.size()), ms,
                     qint64(layout->windows.size()));
    } catch (const Error& failure) {
        std::fprintf(stderr, "ocr_image: %s\n", qPrintable(failure.description()));
        return 1;
    }
    return 0;
}
