// Terminals in dim grey on near-black, as captured from xterm on the test desktop (the scored
// screenshot set, bench/screens): the recogniser once read nothing at all there. Scored as the
// benchmark scores them: the words of 4+ letters or digits of the known text found among the lines
// whose middle lies in the terminal's client area.
#include "bench/ScreenLayoutFile.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace pastframe {
namespace {

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList wordsOf(const QString& text) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words.append(it.next().captured().toCaseFolded());
    return words;
}

TEST(DimTerminalTest, mostWordsOfADimGreyTerminalAreRead) {
    const QString set = qEnvironmentVariable("PASTFRAME_SOURCE_DIR") + QStringLiteral("/bench/screens/");
    for (const char* name : {"xterm-dim-bitmap", "xterm-dim-dejavu"}) {
        SCOPED_TRACE(name);
        const QString base = set + QString::fromLatin1(name);
        const QImage image(base + QStringLiteral(".png"));
        ASSERT_FALSE(image.isNull());
        QString error;
        const auto layout = bench::parseScreenLayout(readText(base + QStringLiteral(".windows")), image.size(), &error);
        ASSERT_TRUE(layout.has_value()) << error.toStdString();
        const QStringList score = readText(base + QStringLiteral(".score")).simplified().split(QLatin1Char(' '));
        ASSERT_EQ(score.size(), 4);
        const QRect content(score[0].toInt(), score[1].toInt(), score[2].toInt(), score[3].toInt());

        TesseractOCRRecognizer recognizer;
        const OCRResult result = recognizer.recognize(image, *layout);

        QHash<QString, int> read;
        for (const OCRRegion& region : result.regions) {
            const QRectF& r = region.normalizedRect;
            const QPoint middle(int((r.x() + r.width() / 2) * image.width()),
                                int((1.0 - r.y() - r.height() / 2) * image.height()));
            if (content.contains(middle))
                for (const QString& word : wordsOf(region.text))
                    ++read[word];
        }
        int wanted = 0, found = 0;
        for (const QString& word : wordsOf(readText(base + QStringLiteral(".truth")))) {
            if (word.size() < 4)
                continue;
            ++wanted;
            if (read.value(word) > 0) {
                --read[word];
                ++found;
            }
        }
        ASSERT_GT(wanted, 50);
        EXPECT_GE(double(found) / wanted, 0.9) << found << " of " << wanted << " words read";
    }
}

} // namespace
} // namespace pastframe
