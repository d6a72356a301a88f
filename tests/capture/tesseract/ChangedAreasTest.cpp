// What of a new frame must be read again, found by comparing its pixels with the frame read
// before: drawn desktops whose windows move, scroll, print a line or cover each other. The lines
// of the frame before are where the text was drawn, so no recogniser is involved.
#include "capture/tesseract/ChangedAreas.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace pastframe {
namespace {

const QColor kDesktop(48, 71, 94);
const QColor kPaper(250, 250, 248);

constexpr int kLineStep = 22;
constexpr int kTitleBar = 24;

struct DrawnWindow {
    QRect rect;
    QStringList lines;
    int scrolled = 0; // pixels the content moved up
    QString app = QStringLiteral("Editor");
    bool monospace = false;
    int lineStep = kLineStep; // from one baseline to the next
};

struct Desktop {
    QImage image;
    ScreenLayout layout;
    std::vector<OCRPiece> pieces;
    std::vector<std::vector<RecognizedLine>> lines; // per piece
};

QFont textFont(bool monospace = false) {
    QFont font(monospace ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    return font;
}

// Windows back to front. Each has a title bar and its lines from kTitleBar + lineStep down, moved
// up by `scrolled` and clipped to the window below the title bar.
Desktop drawDesktop(const QList<DrawnWindow>& backToFront, QSize size = {900, 640}) {
    Desktop desktop;
    desktop.image = QImage(size, QImage::Format_RGB32);
    desktop.image.fill(kDesktop);
    QPainter painter(&desktop.image);
    QRegion above;
    struct Placed {
        QString text;
        QRect rect;
    };
    std::vector<Placed> placed;
    for (auto it = backToFront.rbegin(); it != backToFront.rend(); ++it) {
        desktop.layout.windows.append(
            {it->rect, QRegion(it->rect).subtracted(above).intersected(QRect(QPoint(0, 0), size)), it->app});
        above += it->rect;
    }
    for (const DrawnWindow& window : backToFront) {
        painter.fillRect(window.rect, kPaper);
        painter.fillRect(QRect(window.rect.topLeft(), QSize(window.rect.width(), kTitleBar)), QColor(200, 200, 210));
        const QRect body = window.rect.adjusted(0, kTitleBar, 0, 0);
        painter.save();
        painter.setClipRect(body);
        painter.setFont(textFont(window.monospace));
        const QFontMetrics metrics(textFont(window.monospace));
        painter.setPen(QColor(30, 30, 30));
        for (int i = 0; i < window.lines.size(); ++i) {
            const QPoint baseline = body.topLeft() + QPoint(12, window.lineStep * (i + 1) - window.scrolled);
            painter.drawText(baseline, window.lines[i]);
            // As a recogniser reports it: the box of the line's own inked pixels, drawn alone, so
            // that lines set close do not take in each other's descenders.
            const QRect box = metrics.boundingRect(window.lines[i]).translated(baseline);
            QImage alone(box.size(), QImage::Format_RGB32);
            alone.fill(kPaper);
            QPainter lone(&alone);
            lone.setFont(textFont(window.monospace));
            lone.setPen(QColor(30, 30, 30));
            lone.drawText(baseline - box.topLeft(), window.lines[i]);
            lone.end();
            QRect ink;
            for (int y = 0; y < alone.height(); ++y)
                for (int x = 0; x < alone.width(); ++x)
                    if (alone.pixel(x, y) != kPaper.rgb())
                        ink |= QRect(box.left() + x, box.top() + y, 1, 1);
            ink &= body;
            if (!ink.isEmpty())
                placed.push_back({window.lines[i], ink});
        }
        painter.restore();
    }
    painter.end();
    desktop.pieces = planScreenReading(size, desktop.layout, WindowReading::apart);
    for (const OCRPiece& piece : desktop.pieces) {
        std::vector<RecognizedLine> lines;
        for (const Placed& line : placed)
            if (piece.area.contains(line.rect.center()))
                lines.push_back({line.text, line.rect, 0.9, 0});
        desktop.lines.push_back(lines);
    }
    return desktop;
}

const std::vector<RecognizedLine>& linesOf(const Desktop& desktop, const QString& app) {
    for (size_t i = 0; i < desktop.pieces.size(); ++i)
        if (desktop.pieces[i].bundleIdentifier == app)
            return desktop.lines[i];
    throw std::runtime_error("no such piece");
}

FrameReading readingOf(const Desktop& desktop) {
    FrameReading reading;
    reading.image = desktop.image;
    for (size_t i = 0; i < desktop.pieces.size(); ++i)
        reading.pieces.push_back({desktop.pieces[i], PiecePreparation{}, desktop.lines[i]});
    return reading;
}

QStringList paragraph(int count, const QString& prefix = QStringLiteral("Line")) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("%1 %2 of the quarterly harbour report, page %3").arg(prefix).arg(i).arg(i * 7));
    return lines;
}

PieceChanges changesOf(const std::vector<PieceChanges>& all, const QString& app) {
    for (const PieceChanges& changes : all)
        if (changes.piece.bundleIdentifier == app)
            return changes;
    throw std::runtime_error("no such piece");
}

QStringList carriedTexts(const PieceChanges& changes) {
    QStringList texts;
    for (const CarriedLine& carried : changes.carried)
        texts.append(carried.line.text);
    return texts;
}

// The share of `rect` that lies in `region`.
double shareCovered(const QRegion& region, const QRect& rect) {
    qint64 covered = 0;
    for (const QRect& part : region.intersected(rect))
        covered += qint64(part.width()) * part.height();
    return double(covered) / (double(rect.width()) * rect.height());
}

// Whether the bands hold all of `rect`.
bool inBands(const PieceChanges& changes, const QRect& rect) {
    return std::any_of(changes.bands.begin(), changes.bands.end(),
                       [&](const QRect& band) { return band.contains(rect); });
}

TEST(ChangedAreasTest, anUnchangedFrameCarriesEveryLineAndReadsNothing) {
    const Desktop before = drawDesktop({{QRect(40, 40, 600, 300), paragraph(8)}});
    const auto all = findPieceChanges(readingOf(before), before.image, before.pieces);
    ASSERT_EQ(all.size(), before.pieces.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_FALSE(all[i].readWhole());
        EXPECT_TRUE(all[i].changed.isEmpty());
        EXPECT_TRUE(all[i].bands.empty());
        ASSERT_EQ(all[i].carried.size(), before.lines[i].size());
        for (size_t l = 0; l < all[i].carried.size(); ++l)
            EXPECT_EQ(all[i].carried[l].line.rect, before.lines[i][l].rect);
    }
}

TEST(ChangedAreasTest, aMovedWindowCarriesItsLinesToItsNewPlaceWithoutReadingThem) {
    const Desktop before = drawDesktop({{QRect(40, 40, 600, 300), paragraph(8)}});
    const Desktop after = drawDesktop({{QRect(190, 230, 600, 300), paragraph(8)}});
    const PieceChanges window =
        changesOf(findPieceChanges(readingOf(before), after.image, after.pieces), QStringLiteral("Editor"));
    ASSERT_FALSE(window.readWhole());
    EXPECT_TRUE(window.bands.empty());
    ASSERT_EQ(window.carried.size(), 8u);
    for (size_t l = 0; l < window.carried.size(); ++l)
        EXPECT_EQ(window.carried[l].line.rect, before.lines[0][l].rect.translated(150, 190));
}

TEST(ChangedAreasTest, aScrolledWindowCarriesTheLinesThatMovedAndReadsOnlyWhatCameIntoView) {
    const QStringList lines = paragraph(14);
    const Desktop before = drawDesktop({{QRect(40, 40, 600, 300), lines}});
    const Desktop after = drawDesktop({{QRect(40, 40, 600, 300), lines, 3 * kLineStep}});
    const PieceChanges window =
        changesOf(findPieceChanges(readingOf(before), after.image, after.pieces), QStringLiteral("Editor"));
    ASSERT_FALSE(window.readWhole());
    EXPECT_EQ(window.scrolled, 3 * kLineStep);
    // Lines 0-2 left the window; 3-11 moved up; 12 and 13 came into view and are read.
    EXPECT_EQ(carriedTexts(window), lines.mid(3, 9));
    for (const CarriedLine& carried : window.carried)
        EXPECT_EQ(carried.line.rect, before.lines[0][size_t(carried.index)].rect.translated(0, -3 * kLineStep));
    const QRect newLine = after.lines[0].back().rect;
    EXPECT_TRUE(window.changed.intersects(newLine));
    EXPECT_TRUE(inBands(window, newLine));
    const QRect firstCarried = window.carried.front().line.rect;
    EXPECT_FALSE(window.changed.intersects(firstCarried)) << "what scrolled is not read again";
}

// A terminal printing lines alike, set close (the descenders of a line reach into the margin of the
// line below), scrolls as it prints. Every line it shows is carried or read again: the line that
// reached the top lost the line above it from its margin, so it cannot be carried, yet each of its
// cells is explained on its own, by the scroll or in place by the line that stood there before.
TEST(ChangedAreasTest, aScrollingTerminalKeepsEveryLineItShowsFromTheTopLineDown) {
    constexpr int kTightStep = 15;
    QStringList printed;
    constexpr int kRows = 28;
    for (int i = 0; i < kRows + 3; ++i)
        printed.append(QStringLiteral("walkline %1 the quokka harbour lantern %2").arg(i).arg(i * 7919 % 32768));
    for (const int lines : {1, 2, 3}) {
        SCOPED_TRACE(lines);
        const QRect rect(40, 40, 600, kTitleBar + kRows * kTightStep + 4);
        const Desktop before =
            drawDesktop({{rect, printed.mid(0, kRows), 0, QStringLiteral("XTerm"), true, kTightStep}});
        const Desktop after =
            drawDesktop({{rect, printed.mid(lines, kRows), 0, QStringLiteral("XTerm"), true, kTightStep}});
        const PieceChanges window =
            changesOf(findPieceChanges(readingOf(before), after.image, after.pieces), QStringLiteral("XTerm"));
        ASSERT_FALSE(window.readWhole());
        EXPECT_EQ(window.scrolled, lines * kTightStep);
        const std::vector<RecognizedLine>& shown = linesOf(after, QStringLiteral("XTerm"));
        ASSERT_EQ(shown.size(), size_t(kRows));
        for (const RecognizedLine& line : shown) {
            const bool carried = std::any_of(window.carried.begin(), window.carried.end(),
                                             [&](const CarriedLine& c) { return c.line.text == line.text; });
            const bool readAgain = window.changed.intersects(line.rect) && inBands(window, line.rect);
            EXPECT_TRUE(carried || readAgain) << line.text.toStdString();
        }
    }
}

TEST(ChangedAreasTest, aLineThatChangedInPartIsReadAgainWholeAndTheOthersAreCarried) {
    QStringList lines = paragraph(8);
    const Desktop before = drawDesktop({{QRect(40, 40, 700, 300), lines}});
    lines[4].replace(QStringLiteral("harbour"), QStringLiteral("meadows"));
    const Desktop after = drawDesktop({{QRect(40, 40, 700, 300), lines}});
    const PieceChanges window =
        changesOf(findPieceChanges(readingOf(before), after.image, after.pieces), QStringLiteral("Editor"));
    ASSERT_FALSE(window.readWhole());
    QStringList expected = paragraph(8);
    expected.removeAt(4);
    EXPECT_EQ(carriedTexts(window), expected);
    EXPECT_TRUE(QRegion(before.lines[0][4].rect).subtracted(window.changed).isEmpty())
        << "where the whole line stood, not only the word";
    EXPECT_TRUE(inBands(window, after.lines[0][4].rect));
    for (const QRect& band : window.bands)
        for (const CarriedLine& carried : window.carried)
            EXPECT_TRUE(!band.intersects(carried.line.rect) || band.contains(carried.line.rect))
                << "a band's edge never cuts a line";
}

// A short line just left of what changed and a long line under it that reaches across: leaving
// the short line out and taking the long one in whole undo each other, band edge after band edge.
// The bands must still come out, and cut no line.
TEST(ChangedAreasTest, aLineBesideTheChangeAndALineAcrossItUnderneathStillGiveBands) {
    const QStringList lines{QStringLiteral("Short words here"), QString(), QString(),
                            QStringLiteral("A much longer line of words that reaches far to the right side of it")};
    const QRect window(40, 40, 700, 300);
    const Desktop before = drawDesktop({{window, lines}});
    const std::vector<RecognizedLine>& read = linesOf(before, QStringLiteral("Editor"));
    ASSERT_EQ(read.size(), 2u);
    const QRect shortLine = read[0].rect, longLine = read[1].rect;
    // Right of the short line, from a little below it to a little above the long line: near enough
    // that the room left around it for context reaches into both lines.
    const QRect picture(QPoint(shortLine.right() + 12, shortLine.bottom() + 14),
                        QPoint(shortLine.right() + 312, longLine.top() - 10));
    ASSERT_GT(picture.height(), 0);
    Desktop after = drawDesktop({{window, lines}});
    QPainter(&after.image).fillRect(picture, QColor(20, 90, 160));

    auto pending = std::async(std::launch::async, [&] {
        return changesOf(findPieceChanges(readingOf(before), after.image, after.pieces), QStringLiteral("Editor"));
    });
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The search still runs on its thread and cannot be stopped: end the test program.
        std::fprintf(stderr, "finding the bands did not end\n");
        std::_Exit(1);
    }
    const PieceChanges changes = pending.get();
    ASSERT_FALSE(changes.readWhole());
    EXPECT_TRUE(std::any_of(changes.bands.begin(), changes.bands.end(),
                            [&](const QRect& band) { return band.intersects(picture); }));
    for (const QRect& band : changes.bands)
        for (const CarriedLine& carried : changes.carried)
            EXPECT_TRUE(!band.intersects(carried.line.rect) || band.contains(carried.line.rect))
                << "a band's edge never cuts a line";
}

TEST(ChangedAreasTest, aNewLineBelowLinesOfTheSameWordsIsNotTakenForAScroll) {
    QStringList lines = {QStringLiteral("[ 12%] Building CXX object core/harbour.cpp.o"),
                         QStringLiteral("[ 25%] Building CXX object core/lantern.cpp.o")};
    // In a terminal's fixed-width font the same words stand in the same columns, line after line.
    const Desktop before = drawDesktop({{QRect(40, 40, 600, 300), lines, 0, QStringLiteral("XTerm"), true}});
    lines.append(QStringLiteral("[ 37%] Building CXX object core/quartz.cpp.o"));
    lines.append(QStringLiteral("[ 50%] Building CXX object core/meadow.cpp.o"));
    const Desktop after = drawDesktop({{QRect(40, 40, 600, 300), lines, 0, QStringLiteral("XTerm"), true}});
    const PieceChanges window =
        changesOf(findPieceChanges(readingOf(before), after.image, after.pieces), QStringLiteral("XTerm"));
    ASSERT_FALSE(window.readWhole());
    EXPECT_EQ(window.scrolled, 0);
    EXPECT_EQ(carriedTexts(window), lines.mid(0, 2));
    for (int i = 2; i < 4; ++i) {
        // Taken for the line above scrolled down, "Building CXX object core/" would count as seen.
        const QRect line = after.lines[0][size_t(i)].rect;
        EXPECT_GE(shareCovered(window.changed, line), 0.6) << "line " << i;
        EXPECT_TRUE(inBands(window, line)) << "line " << i;
    }
}

TEST(ChangedAreasTest, aLineThatAnotherWindowNowCoversInPartIsReadAgainForWhatShows) {
    const QStringList lines = paragraph(8);
    const Desktop before =
        drawDesktop({{QRect(40, 40, 700, 300), lines}, {QRect(300, 400, 300, 200), {}, 0, QStringLiteral("Notes")}});
    const Desktop after =
        drawDesktop({{QRect(40, 40, 700, 300), lines}, {QRect(300, 150, 300, 200), {}, 0, QStringLiteral("Notes")}});
    const PieceChanges window =
        changesOf(findPieceChanges(readingOf(before), after.image, after.pieces), QStringLiteral("Editor"));
    ASSERT_FALSE(window.readWhole());
    for (const CarriedLine& carried : window.carried)
        EXPECT_TRUE(window.piece.area.contains(carried.line.rect) &&
                    QRegion(carried.line.rect).subtracted(window.piece.area).isEmpty())
            << carried.line.text.toStdString() << " shows whole";
    const RecognizedLine& covered =
        linesOf(before, QStringLiteral("Editor"))[4]; // y 150-350 covers lines 4-7 past x 300
    ASSERT_GT(covered.rect.right(), 300);
    EXPECT_FALSE(carriedTexts(window).contains(covered.text));
    EXPECT_TRUE(window.changed.intersects(covered.rect)) << "what still shows of it is read";
}

TEST(ChangedAreasTest, aWindowOfAnotherSizeOrAFrameOfAnotherSizeIsReadWhole) {
    const Desktop before = drawDesktop({{QRect(40, 40, 600, 300), paragraph(8)}});
    struct Case {
        const char* name;
        Desktop after;
    };
    const Case cases[] = {
        {"resized window", drawDesktop({{QRect(40, 40, 640, 300), paragraph(8)}})},
        {"another application's window",
         drawDesktop({{QRect(40, 40, 600, 300), paragraph(8), 0, QStringLiteral("Mail")}})},
        {"another screen size", drawDesktop({{QRect(40, 40, 600, 300), paragraph(8)}}, {1000, 640})},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (const PieceChanges& changes : findPieceChanges(readingOf(before), test.after.image, test.after.pieces)) {
            if (changes.piece.bundleIdentifier) {
                EXPECT_TRUE(changes.readWhole());
            }
        }
    }
}

// A window with a dark pane that scrolls beside lines of text that run up to it: the frame before
// read one of those lines together with the pane's first glyphs, so its rectangle reaches into the
// pane. Now the pane has scrolled a line: the line's pixels are explained partly in place and partly
// by the scroll, so it cannot be carried, and the new line at the pane's foot is far from it.
TEST(ChangedAreasTest, aLineNeitherCarriedNorReachedByAChangeIsReadAgain) {
    const QRect window(40, 40, 820, 440);
    const QRect pane(520, 90, 320, 370);
    constexpr int kPaneStep = 16;
    QStringList paneLines;
    for (int i = 0; i < 24; ++i)
        paneLines.append(QStringLiteral("tick %1 00:00:%2 pelican").arg(i).arg(i * 3, 2, 10, QLatin1Char('0')));
    const auto drawPane = [&](Desktop& desktop, int first) {
        QPainter painter(&desktop.image);
        painter.fillRect(pane, QColor(24, 24, 24));
        painter.setClipRect(pane);
        painter.setFont(textFont(true));
        painter.setPen(QColor(215, 215, 215));
        for (int i = first; i < paneLines.size(); ++i)
            painter.drawText(pane.left() + 4, pane.top() + kPaneStep * (i - first + 1) - 3, paneLines[i]);
    };
    Desktop before = drawDesktop({{window, paragraph(14)}});
    drawPane(before, 0);
    Desktop after = drawDesktop({{window, paragraph(14)}});
    drawPane(after, 1);

    FrameReading reading = readingOf(before);
    ASSERT_EQ(reading.pieces.size(), 2u);
    std::vector<RecognizedLine>& lines = reading.pieces[0].lines;
    ASSERT_GE(lines.size(), 4u);
    RecognizedLine& runIn = lines[2];
    ASSERT_GT(runIn.rect.bottom(), pane.top());
    runIn.rect.setRight(pane.left() + 60);
    runIn.text += QStringLiteral(" tick 1 00");

    const PieceChanges changes =
        changesOf(findPieceChanges(reading, after.image, after.pieces), QStringLiteral("Editor"));
    ASSERT_FALSE(changes.readWhole());
    ASSERT_EQ(changes.scrolled, kPaneStep) << "the pane's scroll is found";
    const bool carried = std::any_of(changes.carried.begin(), changes.carried.end(),
                                     [&](const CarriedLine& c) { return c.line.text == runIn.text; });
    const QRect shown = runIn.rect.intersected(changes.piece.bounds);
    const bool readAgain = changes.changed.contains(shown.center()) && inBands(changes, shown);
    EXPECT_TRUE(carried || readAgain) << "the line would vanish from the frame";
    for (const RecognizedLine& line : linesOf(after, QStringLiteral("Editor")))
        if (line.rect.right() < pane.left() && !line.rect.intersects(runIn.rect)) {
            EXPECT_TRUE(std::any_of(changes.carried.begin(), changes.carried.end(),
                                    [&](const CarriedLine& c) { return c.line.text == line.text; }))
                << line.text.toStdString() << " beside the pane stays carried";
        }
}

RecognizedLine lineOf(const char* text, QRect rect) {
    return RecognizedLine{QString::fromLatin1(text), rect, 0.9, 0};
}

std::string textsOf(const std::vector<RecognizedLine>& lines) {
    QStringList texts;
    for (const RecognizedLine& line : lines)
        texts.append(line.text);
    return texts.join(QStringLiteral(" | ")).toStdString();
}

PieceChanges changesAround(std::vector<CarriedLine> carried, QRegion changed) {
    PieceChanges changes;
    changes.piece.bounds = QRect(0, 0, 1000, 400);
    changes.piece.area = QRegion(changes.piece.bounds);
    changes.before = 0;
    changes.carried = std::move(carried);
    changes.changed = std::move(changed);
    return changes;
}

TEST(ChangedAreasTest, theMergeKeepsCarriedLinesAndOnlyNewLinesOfTheBands) {
    const PieceChanges changes =
        changesAround({{lineOf("first", QRect(10, 10, 300, 14)), 0}, {lineOf("third", QRect(10, 70, 300, 14)), 2}},
                      QRegion(QRect(10, 40, 300, 14)));
    const std::vector<std::vector<RecognizedLine>> read = {
        {
            lineOf("first again", QRect(10, 12, 300, 30)),         // mostly on a carried line: read again, dropped
            lineOf("second", QRect(10, 40, 300, 14)),              // new
            lineOf("beyond the change", QRect(400, 300, 200, 14)), // in a band's margin only
        },
        {lineOf("second, cut", QRect(10, 40, 180, 14))}, // the same line cut by another band's edge
    };
    EXPECT_EQ(textsOf(mergeCarriedAndRead(changes, read)), "first | second | third");
}

// Lines the frame before read in part: the head of a line whose tail was covered (or cut off by a
// band), and a word's first letters read apart. Now the tail is uncovered and the band reads the
// whole line, which Tesseract may hand back in pieces that lie on each other.
TEST(ChangedAreasTest, aFullerReadingOfALineCarriedInPartTakesItsPlace) {
    const PieceChanges changes = changesAround(
        {
            {lineOf("first", QRect(10, 10, 700, 14)), 0},
            {lineOf("invoi", QRect(10, 40, 29, 10)), 1},
            {lineOf("e account project dea", QRect(45, 40, 660, 13)), 2},
            {lineOf("third", QRect(10, 70, 700, 14)), 3},
        },
        QRegion(QRect(720, 38, 200, 16)));
    const std::vector<std::vector<RecognizedLine>> read = {{
        lineOf("invoice account project deadline that draft shipping", QRect(10, 40, 900, 13)),
        lineOf("project deadline", QRect(300, 40, 420, 13)),
        lineOf("first", QRect(10, 10, 700, 14)), // unchanged, read again
    }};
    EXPECT_EQ(textsOf(mergeCarriedAndRead(changes, read)),
              "first | invoice account project deadline that draft shipping | project deadline | third");
}

} // namespace
} // namespace pastframe
