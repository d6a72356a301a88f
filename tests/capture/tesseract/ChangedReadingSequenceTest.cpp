// Recorded sequences of real screens (sequence/make-sequence.sh: a browser page, a terminal in dim
// grey on near-black in front of it, a second terminal behind; the terminal prints, the page
// scrolls, the terminal is moved, other windows come to the front; terminal-log/make-terminal-log.sh:
// a terminal printing a log until it scrolls; busy-page/make-busy-page.sh: the hour benchmark's busy
// screen) replayed through the recogniser as the recorder reads it, frame after frame, reading only
// what changed. Each frame's lines must be those of reading that frame whole (on the busy page, its
// words: see there).
//
// "The same lines", as far as reading in parts can promise: within the applications' own content
// (NN-step.content: the terminals' client areas, the browser's page), every line of either reading
// pairs up with its own line of the other, with the same text (whitespace runs aside, as in the
// stored text) and a rectangle whose edges are at most kEdgeTolerance pixels from it. Title bars,
// tabs and the address bar are left out, as the scored screenshot set leaves them out: Tesseract
// reads their icons as letters, differently with whatever else the picture holds, so two whole
// readings of windows that differ elsewhere already disagree there. The order of lines is not
// compared either: carried lines keep the order of the frame before and read lines follow the
// carried lines above them, which need not be the order a whole reading finds.
#include "bench/ScreenLayoutFile.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "engine/NormalizeRecognizedText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>

namespace pastframe {
namespace {

constexpr int kEdgeTolerance = 2;

struct Frame {
    QString name;
    QImage image;
    ScreenLayout layout;
    // The applications' own content where it shows: each content rectangle within the visible
    // part of the window it belongs to.
    QRegion content;
};

struct Line {
    QString text;
    QRect rect;
    double confidence = 0;
};

QString sequenceFolder(const char* name) {
    return qEnvironmentVariable("PASTFRAME_SOURCE_DIR") + QStringLiteral("/tests/capture/tesseract/") +
           QString::fromUtf8(name);
}

enum class Reading { whole, changesOnly };

// What is compared is the text; a machine busy with other builds may take longer than the
// program's limit for a whole 1920x1080 reading.
TesseractOCRRecognizer::Options untimed(Reading reading) {
    TesseractOCRRecognizer::Options options;
    if (reading == Reading::whole)
        options.rules.readChangesOnly = false;
    options.timeLimit = std::chrono::minutes(10);
    return options;
}

std::vector<Frame> loadSequence(const QString& path) {
    const QDir folder(path);
    std::vector<Frame> frames;
    for (const QString& file : folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        Frame frame;
        frame.name = file.chopped(4);
        frame.image = QImage(folder.filePath(file));
        QFile windows(folder.filePath(frame.name + QStringLiteral(".windows")));
        if (frame.image.isNull() || !windows.open(QIODevice::ReadOnly))
            return {};
        QString error;
        const auto layout = bench::parseScreenLayout(QString::fromUtf8(windows.readAll()), frame.image.size(), &error);
        if (!layout)
            return {};
        frame.layout = *layout;
        QFile content(folder.filePath(frame.name + QStringLiteral(".content")));
        if (!content.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : content.readAll().split('\n')) {
            const QList<QByteArray> numbers = line.simplified().split(' ');
            if (numbers.size() != 4)
                continue;
            const QRect area(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt());
            for (const ScreenWindow& window : frame.layout.windows)
                if (window.rect.contains(area))
                    frame.content += window.visible.intersected(area);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<Line> linesOf(const OCRResult& result, QSize size) {
    std::vector<Line> lines;
    for (const OCRRegion& region : result.regions) {
        const QRectF& r = region.normalizedRect;
        const int left = int(std::lround(r.x() * size.width()));
        const int top = int(std::lround((1.0 - r.y() - r.height()) * size.height()));
        const int width = int(std::lround(r.width() * size.width()));
        const int height = int(std::lround(r.height() * size.height()));
        lines.push_back({normalizeRecognizedText(region.text), QRect(left, top, width, height), region.confidence});
    }
    return lines;
}

bool near(const QRect& a, const QRect& b) {
    return std::abs(a.left() - b.left()) <= kEdgeTolerance && std::abs(a.top() - b.top()) <= kEdgeTolerance &&
           std::abs(a.right() - b.right()) <= kEdgeTolerance && std::abs(a.bottom() - b.bottom()) <= kEdgeTolerance;
}

// The lines of each reading, within the content, that have no partner in the other.
std::pair<std::vector<Line>, std::vector<Line>> unpaired(const std::vector<Line>& whole,
                                                         const std::vector<Line>& changed, const QRegion& content) {
    const auto inContent = [&](const Line& line) { return content.contains(line.rect.center()); };
    const auto without = [&](const std::vector<Line>& from, const std::vector<Line>& in) {
        std::vector<Line> missing;
        std::vector<bool> used(in.size(), false);
        for (const Line& line : from) {
            if (!inContent(line))
                continue;
            bool found = false;
            for (size_t i = 0; i < in.size() && !found; ++i)
                if (!used[i] && in[i].text == line.text && near(in[i].rect, line.rect))
                    used[i] = found = true;
            if (!found)
                missing.push_back(line);
        }
        return missing;
    };
    return {without(whole, changed), without(changed, whole)};
}

std::string describe(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines)
        text += QStringLiteral("  [%1,%2 %3x%4] %6 %5\n")
                    .arg(line.rect.x())
                    .arg(line.rect.y())
                    .arg(line.rect.width())
                    .arg(line.rect.height())
                    .arg(line.text)
                    .arg(line.confidence, 0, 'f', 2)
                    .toStdString();
    return text;
}

struct Sequence {
    // The folder under tests/capture/tesseract, and the script in it that records it.
    const char* folder;
    const char* script;
    const char* name;
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.folder;
}

// sequence: windows that print, scroll, move and cover each other; terminal-log: a terminal in its
// bitmap font printing lines alike, set close, that scrolls two lines a frame, where the line that
// reached the top, no longer carried, was once read by nothing.
class ChangedReadingSequence : public testing::TestWithParam<Sequence> {};

TEST_P(ChangedReadingSequence, EveryFrameReadInPartHoldsTheLinesOfItsWholeReading) {
    const QString folder = sequenceFolder(GetParam().folder);
    const std::vector<Frame> frames = loadSequence(folder);
    ASSERT_GE(frames.size(), 10u) << "the recorded sequence is missing from " << folder.toStdString() << " (see "
                                  << GetParam().script << ")";

    TesseractOCRRecognizer whole(untimed(Reading::whole));
    TesseractOCRRecognizer changes(untimed(Reading::changesOnly));

    int readInPart = 0;
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name.toStdString());
        QElapsedTimer timer;
        timer.start();
        const OCRResult wholeResult = whole.recognize(frame.image, frame.layout);
        const qint64 wholeMs = timer.restart();
        const OCRResult changedResult = changes.recognize(frame.image, frame.layout);
        const qint64 changedMs = timer.elapsed();
        if (changedResult.extent != OCRResult::Extent::whole)
            ++readInPart;
        std::cout << frame.name.toStdString() << ": whole " << wholeMs << " ms, changes only " << changedMs << " ms ("
                  << int(changedResult.extent) << "), " << wholeResult.regions.size() << " / "
                  << changedResult.regions.size() << " lines" << std::endl;
        const auto [onlyWhole, onlyChanged] = unpaired(linesOf(wholeResult, frame.image.size()),
                                                       linesOf(changedResult, frame.image.size()), frame.content);
        EXPECT_TRUE(onlyWhole.empty() && onlyChanged.empty())
            << "only in the whole reading:\n"
            << describe(onlyWhole) << "only in the reading of changes:\n"
            << describe(onlyChanged);
    }
    EXPECT_GE(readInPart, int(frames.size()) - 2) << "all but the first frame (and a window switch) read in part";
}

INSTANTIATE_TEST_SUITE_P(Recorded, ChangedReadingSequence,
                         testing::Values(Sequence{"sequence", "make-sequence.sh", "Windows"},
                                         Sequence{"terminal-log", "make-terminal-log.sh", "ScrollingTerminal"}),
                         [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// The words a search finds: runs of four or more letters or digits, case aside, each counted as
// often as it occurs.
QHash<QString, int> searchableWords(const std::vector<Line>& lines, const QRegion& content) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]{4,}"));
    QHash<QString, int> words;
    for (const Line& line : lines)
        if (content.contains(line.rect.center()))
            for (auto it = word.globalMatch(line.text); it.hasNext();)
                ++words[it.next().captured().toCaseFolded()];
    return words;
}

// busy-page (make-busy-page.sh): the benchmark's busy screen, a document viewer whose own window
// holds a dark terminal pane that prints a line every 3 s beside lines of text that run up to it,
// and a document that scrolls three lines at tick 10. Tesseract's reading of a line there depends
// on what else the picture holds, so a band and the whole frame need not cut a line alike; what must
// hold is that the words stay. They did not: a line whose reading was lost once was never read
// again, a fuller reading of a line carried in part was dropped, and the page's lines ran into the
// pane's glyphs and read differently with every line it printed.
TEST(ChangedReadingBusyPage, EveryFrameReadInPartKeepsTheWordsOfItsWholeReading) {
    const QString folder = sequenceFolder("busy-page");
    const std::vector<Frame> frames = loadSequence(folder);
    ASSERT_GE(frames.size(), 10u) << "the recorded sequence is missing from " << folder.toStdString()
                                  << " (see make-busy-page.sh)";
    TesseractOCRRecognizer whole(untimed(Reading::whole));
    TesseractOCRRecognizer changes(untimed(Reading::changesOnly));

    qint64 wanted = 0, found = 0;
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name.toStdString());
        const OCRResult wholeResult = whole.recognize(frame.image, frame.layout);
        const OCRResult changedResult = changes.recognize(frame.image, frame.layout);
        const QHash<QString, int> shown = searchableWords(linesOf(wholeResult, frame.image.size()), frame.content);
        const QHash<QString, int> kept = searchableWords(linesOf(changedResult, frame.image.size()), frame.content);
        qint64 frameWanted = 0, frameFound = 0;
        QStringList missing;
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            const int got = std::min(it.value(), kept.value(it.key()));
            frameWanted += it.value();
            frameFound += got;
            if (got < it.value())
                missing.append(QStringLiteral("%1 x%2").arg(it.key()).arg(it.value() - got));
        }
        std::cout << frame.name.toStdString() << ": " << frameFound << " of " << frameWanted << " words" << std::endl;
        EXPECT_GE(frameFound, frameWanted * 97 / 100)
            << "missing: " << missing.join(QStringLiteral(", ")).toStdString();
        wanted += frameWanted;
        found += frameFound;
    }
    EXPECT_GE(double(found), 0.99 * double(wanted)) << found << " of " << wanted << " words";
}

} // namespace
} // namespace pastframe
