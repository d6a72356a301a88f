#include "capture/tesseract/OCRReadingPlan.h"
#include "capture/tesseract/OCRImagePreparation.h"
#include "capture/tesseract/OCRReadingRules.h"
#include "capture/tesseract/TableRowOrder.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace pastframe {
namespace {

ScreenWindow windowAt(QRect rect, QRegion visible, const char* bundle = nullptr) {
    ScreenWindow window{rect, visible, std::nullopt};
    if (bundle)
        window.bundleIdentifier = QString::fromLatin1(bundle);
    return window;
}

QRegion unionOf(const std::vector<OCRPiece>& pieces) {
    QRegion all;
    for (const OCRPiece& piece : pieces)
        all += piece.area;
    return all;
}

TEST(OCRReadingPlanTest, eachWindowIsAPieceFrontmostFirstAndTheRestOfTheScreenComesLast) {
    const QSize screen(1000, 800);
    const QRect front(500, 300, 400, 300), back(100, 100, 600, 400);
    ScreenLayout layout;
    layout.windows = {windowAt(front, front, "XTerm"), windowAt(back, QRegion(back).subtracted(front), "Chromium")};

    const auto pieces = planScreenReading(screen, layout, WindowReading::apart);

    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], (OCRPiece{front, QRegion(front), QStringLiteral("XTerm"), front}));
    EXPECT_EQ(pieces[1].bounds, back);
    EXPECT_EQ(pieces[1].area, QRegion(back).subtracted(front));
    EXPECT_EQ(pieces[1].bundleIdentifier, QStringLiteral("Chromium"));
    EXPECT_EQ(pieces[2].area, QRegion(QRect(QPoint(0, 0), screen)).subtracted(QRegion(front) + back));
    EXPECT_FALSE(pieces[2].bundleIdentifier.has_value());
    // Every pixel is read exactly once.
    EXPECT_EQ(unionOf(pieces), QRegion(QRect(QPoint(0, 0), screen)));
    EXPECT_FALSE(pieces[0].area.intersects(pieces[1].area));
}

TEST(OCRReadingPlanTest, maskedPixelsAreInNoPieceWhicheverWayTheFrameIsRead) {
    const QSize screen(1000, 800);
    const QRect window(50, 50, 500, 400), secret(300, 200, 500, 400);
    struct Case {
        const char* name;
        WindowReading reading;
        bool windowOverlapsMask; // a window listed after the mask was computed may reach into it
    };
    const Case cases[] = {
        {"apart", WindowReading::apart, false},
        {"whole frame", WindowReading::wholeFrame, false},
        {"apart, window reaching into the mask", WindowReading::apart, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScreenLayout layout;
        layout.masked = QRegion(secret);
        const QRegion visible = test.windowOverlapsMask ? QRegion(window) : QRegion(window).subtracted(secret);
        layout.windows = {windowAt(window, visible)};
        const auto pieces = planScreenReading(screen, layout, test.reading);
        ASSERT_FALSE(pieces.empty());
        EXPECT_FALSE(unionOf(pieces).intersects(layout.masked));
        EXPECT_EQ(unionOf(pieces), QRegion(QRect(QPoint(0, 0), screen)).subtracted(secret));
    }
}

TEST(OCRReadingPlanTest, areasTooSmallForALineAreLeftOut) {
    const QSize screen(400, 300);
    ScreenLayout layout;
    // A sliver of a window peeking out, and a full-screen window leaving no rest.
    layout.windows = {windowAt(QRect(0, 0, 400, 300), QRect(0, 0, 400, 300)),
                      windowAt(QRect(0, 0, 400, 305), QRect(0, 0, 400, 5))};
    const auto pieces = planScreenReading(screen, layout, WindowReading::apart);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].bounds, QRect(0, 0, 400, 300));
    EXPECT_TRUE(planScreenReading({10, 5}, {}, WindowReading::wholeFrame).empty());
}

TEST(OCRReadingPlanTest, coveredPartsOfAPieceTakeItsMostCommonGrey) {
    QImage frame(100, 60, QImage::Format_RGB32);
    frame.fill(QColor(200, 200, 200));
    frame.setPixelColor(10, 10, Qt::black); // a stroke of the window's own text
    for (int y = 0; y < 60; ++y)            // a covering window's dark edge
        for (int x = 70; x < 100; ++x)
            frame.setPixelColor(x, y, QColor(20, 20, 20));
    const QImage grey = greyPieceForOCR(frame, QRect(0, 0, 100, 60), QRegion(QRect(0, 0, 70, 60)));
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(qGray(grey.pixel(85, 30)), 200);
    EXPECT_EQ(qGray(grey.pixel(10, 10)), 0);
    EXPECT_EQ(qGray(grey.pixel(40, 30)), 200);
}

// A window drawn with a dark area in it, for the panels a reading takes apart.
QImage windowWithDarkArea(QColor paper, QRect dark, bool withText) {
    QImage frame(1000, 700, QImage::Format_RGB32);
    frame.fill(QColor(48, 71, 94));
    QPainter painter(&frame);
    painter.fillRect(QRect(50, 50, 800, 560), paper);
    painter.fillRect(dark, QColor(24, 24, 24));
    if (withText) {
        painter.setPen(QColor(215, 215, 215));
        for (int y = dark.top() + 16; y < dark.bottom(); y += 16)
            painter.drawText(dark.left() + 4, y, QStringLiteral("tick 12 00:00:36 pelican"));
    }
    return frame;
}

TEST(OCRReadingPlanTest, aDarkPanelOfALightWindowIsAPieceOfItsOwn) {
    const QRect window(50, 50, 800, 560);
    struct Case {
        const char* name;
        QColor paper;
        QRect dark;
        bool apart;
    };
    const Case cases[] = {
        {"a terminal pane, off the 8-pixel grid", QColor(252, 252, 250), QRect(503, 197, 301, 181), true},
        {"a dark bar along the window's top", QColor(252, 252, 250), QRect(50, 50, 800, 36), true},
        {"a dark button, smaller than two lines", QColor(252, 252, 250), QRect(300, 300, 90, 20), false},
        {"a dark theme's window", QColor(40, 40, 44), QRect(503, 197, 301, 181), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QImage frame = windowWithDarkArea(test.paper, test.dark, true);
        ScreenLayout layout;
        layout.windows = {windowAt(window, window, "Viewer")};
        const std::vector<OCRPiece> planned = planScreenReading(frame.size(), layout, WindowReading::apart);
        const std::vector<OCRPiece> pieces = withDarkPanelsApart(frame, planned);
        EXPECT_EQ(unionOf(pieces), unionOf(planned)) << "every pixel is still read once";
        if (!test.apart) {
            EXPECT_EQ(pieces, planned);
            continue;
        }
        ASSERT_EQ(pieces.size(), planned.size() + 1);
        EXPECT_EQ(pieces[0].area, QRegion(window).subtracted(test.dark));
        EXPECT_EQ(pieces[1].area, QRegion(test.dark)) << "the panel to the pixel";
        EXPECT_EQ(pieces[1].bundleIdentifier, QStringLiteral("Viewer"));
        EXPECT_EQ(pieces[1].window, window);
    }
}

TEST(OCRReadingRulesTest, knowsTerminalsByTheirClassInAnyCase) {
    EXPECT_TRUE(OCRReadingRules::isTerminal(QStringLiteral("XTerm")));
    EXPECT_TRUE(OCRReadingRules::isTerminal(QStringLiteral("gnome-terminal")));
    EXPECT_FALSE(OCRReadingRules::isTerminal(QStringLiteral("Chromium")));
    EXPECT_FALSE(OCRReadingRules::isTerminal(QString()));
}

RecognizedLine line(const char* text, int x, int y, int block, int width = 60) {
    return {QString::fromUtf8(text), QRect(x, y, width, 12), 0.9, block};
}

QStringList textsOf(const std::vector<RecognizedLine>& lines) {
    QStringList texts;
    for (const RecognizedLine& l : lines)
        texts.append(l.text);
    return texts;
}

TEST(TableRowOrderTest, columnsReadOneAfterAnotherBecomeRows) {
    // Tesseract's order: a heading, then the table column by column, then a footer.
    std::vector<RecognizedLine> lines = {line("Orders", 10, 5, 0, 200)};
    const char* cells[3][3] = {
        {"#10231", "#10232", "#10237"}, {"Alice", "Jonas", "Priya"}, {"120.50", "89.00", "1.75"}};
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            lines.push_back(
                line(cells[column][row], 10 + 150 * column, 40 + 25 * row + (column == 2 ? 1 : 0), column + 1));
    lines.push_back(line("Total 1,414.25", 10, 200, 4, 200));

    EXPECT_EQ(textsOf(keepTableRows(lines)), QStringList({"Orders", "#10231", "Alice", "120.50", "#10232", "Jonas",
                                                          "89.00", "#10237", "Priya", "1.75", "Total 1,414.25"}));
}

TEST(TableRowOrderTest, textThatDoesNotLineUpRowByRowKeepsItsOrder) {
    struct Case {
        const char* name;
        std::vector<RecognizedLine> lines;
    };
    std::vector<RecognizedLine> sidebar; // 34 px apart beside prose 26 px apart
    for (int i = 0; i < 6; ++i)
        sidebar.push_back(line("Menu", 10, 40 + 34 * i, 0));
    for (int i = 0; i < 8; ++i)
        sidebar.push_back(line("A long line of prose", 200, 50 + 26 * i, 1, 500));
    std::vector<RecognizedLine> twoShort = {line("a", 10, 10, 0), line("b", 10, 30, 0), line("c", 200, 10, 1),
                                            line("d", 200, 30, 1)};
    std::vector<RecognizedLine> stacked; // one above the other, not side by side
    for (int i = 0; i < 4; ++i)
        stacked.push_back(line("upper", 10, 10 + 20 * i, 0));
    for (int i = 0; i < 4; ++i)
        stacked.push_back(line("lower", 10, 200 + 20 * i, 1));
    const Case cases[] = {{"sidebar beside prose", sidebar}, {"two lines a column", twoShort}, {"stacked", stacked}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(keepTableRows(test.lines), test.lines);
    }
}

} // namespace
} // namespace pastframe
