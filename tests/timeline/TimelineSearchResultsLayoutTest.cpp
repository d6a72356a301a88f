#include "timeline/TimelineSearchResultsLayout.h"
#include "timeline/TimelineSearchResultTile.h"

#include <QTextLayout>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

TEST(TimelineSearchResultsLayout, SizesFrameTilesByWidthAndKeepsCardsShort) {
    struct Case {
        double width;
        int columns;
        double itemWidth;
        double frameHeight;
    };
    for (const Case& c : std::vector<Case>{{400, 1, 360, 242},
                                           {800, 1, 520, 335.023},
                                           {824, 2, 369, 247.227},
                                           {1240, 3, 378.667, 252.853},
                                           {1920, 4, 449.5, 294.035}}) {
        EXPECT_EQ(TimelineSearchResultsLayout::columnCount(c.width), c.columns) << c.width;
        const QSizeF frame = TimelineSearchResultsLayout::itemSize(c.width, false);
        EXPECT_NEAR(frame.width(), c.itemWidth, 0.01) << c.width;
        EXPECT_NEAR(frame.height(), c.frameHeight, 0.01) << c.width;
        EXPECT_EQ(TimelineSearchResultsLayout::itemSize(c.width, true).height(), 132) << c.width;
    }
}

TEST(TimelineSearchResultsLayout, RowsAreTopAlignedAndWrapAtTheColumnCount) {
    // 1240 points: 3 columns. A transcript card beside frame tiles shares their top edge.
    const QList<QRectF> rects = TimelineSearchResultsLayout::itemRects(1240, {false, true, false, true});
    ASSERT_EQ(rects.size(), 4);
    EXPECT_EQ(rects[0].top(), 0);
    EXPECT_EQ(rects[1].top(), 0);
    EXPECT_EQ(rects[2].top(), 0);
    EXPECT_NEAR(rects[3].top(), 252.853 + 18, 0.01) << "the next row starts under the tallest tile";
    EXPECT_EQ(rects[0].left(), 34);
    EXPECT_NEAR(rects[1].left(), 34 + 378.667 + 18, 0.01);
    EXPECT_NEAR(TimelineSearchResultsLayout::contentHeight(rects), 252.853 + 18 + 132 + 34, 0.01);
}

TEST(TimelineSearchResultTile, AsksForTheCropAtTheTilesPixelSize) {
    const QUuid id = QUuid::createUuid();
    using Request = TimelineSearchTileImagePipeline::Request;
    const Request sharp = TimelineSearchResultTile::imageRequest(id, QSizeF(300.2, 174.5), 2,
                                                                 TimelineSearchPayloadCache::defaultFocusRect());
    EXPECT_EQ(sharp.pixelWidth, 601);
    EXPECT_EQ(sharp.pixelHeight, 349);
    EXPECT_EQ(sharp.focusX, 250);
    EXPECT_EQ(sharp.focusWidth, 500);
    const Request plain =
        TimelineSearchResultTile::imageRequest(id, QSizeF(300.2, 174.5), 0.5, QRectF(0.1235, 0.25, 0.5, 0.5));
    EXPECT_EQ(plain.pixelWidth, 301) << "a scale below 1 counts as 1";
    EXPECT_EQ(plain.pixelHeight, 175);
    EXPECT_EQ(plain.focusX, 124) << "halves round away from zero";
    const Request empty = TimelineSearchResultTile::imageRequest(id, QSizeF(0, 0), 2, QRectF());
    EXPECT_EQ(empty.pixelWidth, 1);
    EXPECT_EQ(empty.pixelHeight, 1);
}

// What each line of a laid-out excerpt shows.
QStringList shownLines(const QTextLayout& layout) {
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i)
        lines << layout.text().mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
    return lines;
}

TEST(TimelineSearchResultTile, ATranscriptLongerThanFourLinesEndsInAnEllipsis) {
    const QFont font;
    const double width = 200;
    QString long_;
    for (int i = 0; i < 60; ++i)
        long_ += QStringLiteral("word%1 ").arg(i);
    struct Case {
        const char* name;
        QString text;
        bool cut;
    };
    const std::vector<Case> cases{
        {"a short transcript", QStringLiteral("the harbour master"), false},
        {"a transcript of many lines", long_.trimmed(), true},
        {"line breaks inside", QStringLiteral("line\n").repeated(80), true},
        {"one word longer than four lines", QStringLiteral("x").repeated(400), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = TimelineSearchResultTile::transcriptLayout({c.text, {}}, font, width);
        const QStringList lines = shownLines(*layout);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), TimelineSearchResultTile::kTranscriptLines);
        EXPECT_EQ(lines.last().trimmed().endsWith(QChar(0x2026)), c.cut) << lines.last().toStdString();
        for (int i = 0; i < layout->lineCount(); ++i)
            EXPECT_LE(layout->lineAt(i).naturalTextWidth(), width + 0.5) << lines[i].toStdString();
        if (c.cut) {
            EXPECT_EQ(lines.size(), TimelineSearchResultTile::kTranscriptLines);
            // What is shown is the transcript's beginning, line for line.
            QString shown = lines.join(QString());
            shown.chop(1);
            EXPECT_TRUE(QString(c.text).replace(QLatin1Char('\n'), QLatin1Char(' ')).startsWith(shown));
        } else {
            EXPECT_EQ(lines.join(QString()), c.text);
        }
    }

    // A mark that runs into the cut keeps its yellow up to the ellipsis, one past it has none.
    const QString text = long_.trimmed();
    const qsizetype late = text.indexOf(QStringLiteral("word50"));
    const auto marked =
        TimelineSearchResultTile::transcriptLayout({text, {{0, 5}, {late, 6}, {0, text.size()}}}, font, width);
    const QList<QTextLayout::FormatRange> formats = marked->formats();
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0].start, 0);
    EXPECT_EQ(formats[0].length, 5);
    EXPECT_EQ(formats[1].start, 0);
    EXPECT_EQ(formats[1].start + formats[1].length, marked->text().size() - 1) << "up to the ellipsis";
    EXPECT_EQ(formats[0].format.background().color(), timelineSearchMarkBackground());
}

TEST(TimelineAudioSourceLabel, NamesTheApplicationThenTheSource) {
    PersistedAudioChunk chunk;
    chunk.source = AudioSource::system;
    EXPECT_EQ(timelineAudioSourceLabel(chunk), QStringLiteral("System Audio"));
    chunk.source = AudioSource::microphone;
    chunk.context.appName = QString();
    EXPECT_EQ(timelineAudioSourceLabel(chunk), QStringLiteral("Microphone"));
    chunk.source = AudioSource::system;
    chunk.context.appName = QStringLiteral("Safari");
    EXPECT_EQ(timelineAudioSourceLabel(chunk), QString::fromUtf8("Safari \u00b7 System Audio"));
}

} // namespace
