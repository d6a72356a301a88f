#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "capture/tesseract/TextRecognitionError.h"
#include "tests/support/Images.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QLoggingCategory>
#include <QPainter>
#include <QScopeGuard>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <future>
#include <leptonica/allheaders.h>
#include <thread>
#include <unistd.h>

namespace pastframe {
namespace {

using ::testing::IsEmpty;

struct LineSpec {
    QString text;
    QString family;
    int pixelSize;
    QPoint origin; // left end of the baseline
};

struct DrawnLine {
    QString text;
    QRect inkRect; // pixels, origin top-left
};

QFont fontFor(const LineSpec& spec) {
    QFont font(spec.family);
    font.setPixelSize(spec.pixelSize);
    return font;
}

// The box of the pixels a line actually inks, found by drawing it alone.
QRect inkRectOf(const LineSpec& spec, QSize canvas, QColor background, QColor ink) {
    QImage image(canvas, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(fontFor(spec));
    painter.setPen(ink);
    painter.drawText(spec.origin, spec.text);
    painter.end();
    const QRgb plain = background.rgb();
    QRect inked;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAbs(qGray(row[x]) - qGray(plain)) > 40)
                inked |= QRect(x, y, 1, 1);
        }
    }
    return inked;
}

QImage drawLines(QSize size, const QList<LineSpec>& specs, QList<DrawnLine>* drawn = nullptr,
                 QColor background = Qt::white, QColor ink = Qt::black) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(ink);
    for (const LineSpec& spec : specs) {
        painter.setFont(fontFor(spec));
        painter.drawText(spec.origin, spec.text);
        if (drawn)
            drawn->append({spec.text, inkRectOf(spec, size, background, ink)});
    }
    return image;
}

// The drawn rectangle in the recogniser's convention: fractions of the image, origin lower left.
QRectF normalizedLowerLeft(const QRect& r, QSize size) {
    return QRectF(double(r.left()) / size.width(), 1.0 - double(r.bottom() + 1) / size.height(),
                  double(r.width()) / size.width(), double(r.height()) / size.height());
}

void expectRectNear(const QRectF& actual, const QRectF& expected, QSize size, double pixels) {
    const double dx = pixels / size.width();
    const double dy = pixels / size.height();
    EXPECT_NEAR(actual.left(), expected.left(), dx);
    EXPECT_NEAR(actual.right(), expected.right(), dx);
    EXPECT_NEAR(actual.top(), expected.top(), dy);
    EXPECT_NEAR(actual.bottom(), expected.bottom(), dy);
}

// One engine for the whole suite: it stands for the program's single long-lived recogniser.
class TesseractOCRRecognizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_recognizer = new TesseractOCRRecognizer(); }
    static void TearDownTestSuite() {
        delete s_recognizer;
        s_recognizer = nullptr;
    }
    static TesseractOCRRecognizer& recognizer() { return *s_recognizer; }

private:
    static inline TesseractOCRRecognizer* s_recognizer = nullptr;
};

const QList<LineSpec> kSampleLines = {
    {QStringLiteral("Quarterly report draft"), QStringLiteral("DejaVu Sans"), 18, {6, 22}},
    {QStringLiteral("Invoice number 4711 is due on Friday"), QStringLiteral("DejaVu Sans"), 14, {40, 90}},
    {QStringLiteral("The quick brown fox jumps over the lazy dog"), QStringLiteral("DejaVu Serif"), 20, {40, 160}},
    {QStringLiteral("grep -rn needle src/"), QStringLiteral("DejaVu Sans Mono"), 16, {320, 250}},
};

TEST_F(TesseractOCRRecognizerTest, findsEachDrawnLineWithItsTextAndPlace) {
    const QSize size(800, 300);
    QList<DrawnLine> drawn;
    const QImage image = drawLines(size, kSampleLines, &drawn);

    const OCRResult result = recognizer().recognize(image);

    ASSERT_EQ(result.regions.size(), drawn.size()) << result.text.toStdString();
    QStringList texts;
    for (int i = 0; i < drawn.size(); ++i) {
        SCOPED_TRACE(drawn[i].text.toStdString());
        const OCRRegion& region = result.regions[i];
        EXPECT_EQ(region.text, drawn[i].text);
        expectRectNear(region.normalizedRect, normalizedLowerLeft(drawn[i].inkRect, size), size, 3);
        EXPECT_GT(region.confidence, 0.5);
        EXPECT_LE(region.confidence, 1.0);
        EXPECT_FALSE(region.id.isNull());
        texts.append(drawn[i].text);
    }
    EXPECT_EQ(result.text, texts.join(QLatin1Char('\n')));
}

TEST_F(TesseractOCRRecognizerTest, readsLightTextOnADarkTheme) {
    const QSize size(800, 300);
    QList<DrawnLine> drawn;
    const QImage image = drawLines(size, kSampleLines, &drawn, QColor(30, 30, 30), QColor(220, 220, 220));

    const OCRResult result = recognizer().recognize(image);

    ASSERT_EQ(result.regions.size(), drawn.size()) << result.text.toStdString();
    for (int i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(result.regions[i].text, drawn[i].text);
        expectRectNear(result.regions[i].normalizedRect, normalizedLowerLeft(drawn[i].inkRect, size), size, 3);
    }
}

TEST_F(TesseractOCRRecognizerTest, lineAtTheTopLeftHasItsRectangleMeasuredFromTheBottom) {
    const QSize size(800, 300);
    const OCRResult result = recognizer().recognize(drawLines(size, {kSampleLines[0]}));

    ASSERT_EQ(result.regions.size(), 1);
    const QRectF rect = result.regions[0].normalizedRect;
    EXPECT_LT(rect.x(), 0.02);
    EXPECT_NEAR(rect.y(), 1.0 - rect.height(), 0.03);
}

TEST_F(TesseractOCRRecognizerTest, givesFreshIdsButTheSameLinesOnASecondCall) {
    const QImage image = drawLines({800, 300}, kSampleLines);
    const OCRResult first = recognizer().recognize(image);
    const OCRResult second = recognizer().recognize(image);

    ASSERT_EQ(first.regions.size(), second.regions.size());
    EXPECT_EQ(first.text, second.text);
    for (int i = 0; i < first.regions.size(); ++i) {
        EXPECT_NE(first.regions[i].id, second.regions[i].id);
        EXPECT_EQ(first.regions[i].normalizedRect, second.regions[i].normalizedRect);
    }
}

TEST_F(TesseractOCRRecognizerTest, imagesWithoutTextGiveAnEmptyResult) {
    const QList<QImage> images = {
        testing::solidImage(640, 480, Qt::white),
        testing::solidImage(640, 480, QColor(30, 30, 30)),
        testing::solidImage(1, 1, Qt::black),
        testing::solidImage(2, 500, Qt::white),
    };
    for (const QImage& image : images) {
        SCOPED_TRACE(::testing::PrintToString(image.width()) + "x" + ::testing::PrintToString(image.height()));
        const OCRResult result = recognizer().recognize(image);
        EXPECT_THAT(result.text.toStdString(), IsEmpty());
        EXPECT_THAT(result.regions, IsEmpty());
    }
}

TEST_F(TesseractOCRRecognizerTest, huge8000SquareFrameIsScaledDownAndStillRead) {
    const QSize size(8000, 8000);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(120);
        painter.setFont(font);
        painter.drawText(QPoint(400, 1000), QStringLiteral("Meeting notes"));
        painter.drawText(QPoint(4000, 7000), QStringLiteral("Budget summary"));
    }

    const OCRResult result = recognizer().recognize(image);

    EXPECT_EQ(result.text, QStringLiteral("Meeting notes\nBudget summary"));
    for (const OCRRegion& region : result.regions) {
        EXPECT_GE(region.normalizedRect.left(), 0.0);
        EXPECT_LE(region.normalizedRect.right(), 1.0);
        EXPECT_GE(region.normalizedRect.top(), 0.0);
        EXPECT_LE(region.normalizedRect.bottom(), 1.0);
    }
    ASSERT_EQ(result.regions.size(), 2);
    EXPECT_NEAR(result.regions[0].normalizedRect.x(), 400.0 / 8000, 0.005);
    EXPECT_NEAR(result.regions[1].normalizedRect.y(), 1.0 - 7000.0 / 8000, 0.005);
}

// Tesseract refuses a side above 32767 pixels: the strip is read at a fifth of its length, and the
// words come back where they stand on it.
TEST_F(TesseractOCRRecognizerTest, longThinFrameIsCappedAndAnswered) {
    const QSize size(40000, 300);
    const QList<LineSpec> words = {
        {QStringLiteral("Meeting notes"), QStringLiteral("DejaVu Sans"), 200, {1000, 230}},
        {QStringLiteral("Budget summary"), QStringLiteral("DejaVu Sans"), 200, {30000, 230}}};
    QList<DrawnLine> drawn;
    const OCRResult result = recognizer().recognize(drawLines(size, words, &drawn));

    EXPECT_EQ(result.text.simplified(), QStringLiteral("Meeting notes Budget summary"));
    ASSERT_FALSE(result.regions.isEmpty());
    double left = 1, right = 0;
    for (const OCRRegion& region : result.regions) {
        left = std::min(left, region.normalizedRect.left());
        right = std::max(right, region.normalizedRect.right());
    }
    EXPECT_NEAR(left, double(drawn[0].inkRect.left()) / size.width(), 0.002);
    EXPECT_NEAR(right, double(drawn[1].inkRect.right() + 1) / size.width(), 0.002);
}

TEST_F(TesseractOCRRecognizerTest, nullImageIsAnInvalidImageError) {
    try {
        recognizer().recognize(QImage());
        FAIL() << "no error";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.errorCode(), TextRecognitionError::Code::invalidImage);
    }
    // The engine carries on after a refused frame.
    EXPECT_EQ(recognizer().recognize(drawLines({800, 300}, {kSampleLines[1]})).text, kSampleLines[1].text);
}

TEST_F(TesseractOCRRecognizerTest, callsFromSeveralThreadsEachGetTheirOwnFrame) {
    QList<QImage> images;
    for (const LineSpec& spec : kSampleLines)
        images.append(drawLines({800, 300}, {spec}));
    std::vector<std::future<QString>> answers;
    for (const QImage& image : images)
        answers.push_back(std::async(std::launch::async, [&image] { return recognizer().recognize(image).text; }));
    for (int i = 0; i < images.size(); ++i)
        EXPECT_EQ(answers[i].get(), kSampleLines[i].text);
}

TEST(TesseractOCRRecognizerSetUpTest, missingLanguageDataIsAClearErrorOnEveryCall) {
    testing::TemporaryFolder emptyFolder;
    TesseractOCRRecognizer::Options options;
    options.dataPath = emptyFolder.path();
    TesseractOCRRecognizer recognizer(options);

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            recognizer.recognize(drawLines({800, 300}, kSampleLines));
            FAIL() << "no error";
        } catch (const TextRecognitionError& error) {
            EXPECT_EQ(error.errorCode(), TextRecognitionError::Code::engineUnavailable);
            EXPECT_TRUE(error.recoverySuggestion().has_value());
        }
    }
}

TEST(TesseractOCRRecognizerSetUpTest, frameThatRunsPastTheTimeLimitIsAbandoned) {
    TesseractOCRRecognizer::Options options;
    options.timeLimit = std::chrono::milliseconds(1);
    TesseractOCRRecognizer recognizer(options);
    QList<LineSpec> dense;
    for (int i = 0; i < 40; ++i)
        dense.append({QStringLiteral("Line %1 of a dense page of text to read").arg(i),
                      QStringLiteral("DejaVu Sans"),
                      14,
                      {20, 20 + 20 * i}});

    testing::LogCapture log;
    try {
        recognizer.recognize(drawLines({900, 840}, dense));
        FAIL() << "no error";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.errorCode(), TextRecognitionError::Code::timedOut);
        EXPECT_TRUE(error.isPassing()) << "a time limit loses the frame, not the recording";
    }
    // A busy machine meets the limit at every frame: whoever gets the error says it, once a minute.
    EXPECT_EQ(log.eventsThatMatter().filter(QStringLiteral("Text recognition stopped")).size(), 0);
    EXPECT_FALSE(TextRecognitionError(TextRecognitionError::Code::recognitionFailed).isPassing());
}

TEST_F(TesseractOCRRecognizerTest, leptonicasComplaintsGoToTheDebugLogNotStandardError) {
    // A reading sets the recogniser up; then Leptonica complains as it does when Tesseract's search
    // for pictures on a screen hands it a box off the page.
    ASSERT_EQ(recognizer().recognize(drawLines({800, 300}, {kSampleLines[1]})).text, kSampleLines[1].text);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.capture.debug=true"));
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    testing::LogCapture log;
    testing::TemporaryFolder folder;
    const QByteArray errors = folder.filePath(QStringLiteral("stderr")).toLocal8Bit();
    {
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        const int file = ::open(errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
        BOX* page = boxCreate(500, 500, 40, 20);
        BOX* clipped = boxClipToRectangle(page, 300, 200);
        EXPECT_EQ(clipped, nullptr);
        boxDestroy(&page);
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    QFile written(QString::fromLocal8Bit(errors));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray());
    const QStringList lines = log.messages(QStringLiteral("com.tovermil.Pastframe.capture"));
    EXPECT_FALSE(lines.filter(QStringLiteral("Leptonica: Error in boxClipToRectangle")).isEmpty())
        << lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace pastframe
