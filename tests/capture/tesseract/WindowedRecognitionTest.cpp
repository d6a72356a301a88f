#include "capture/tesseract/TesseractOCRRecognizer.h"

#include <QFont>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace pastframe {
namespace {

// A desktop drawn by hand: windows with their own background, ink and text size, so that the
// recogniser's window pieces, inversion and enlargement all come into play.
struct DrawnWindow {
    QRect rect;
    QColor background;
    QColor ink;
    int pixelSize;
    QStringList lines;
    std::optional<QString> bundleIdentifier;
};

struct Desktop {
    QImage image;
    ScreenLayout layout;
    // Each drawn line with its window's ink, for the pixel probe.
    struct Line {
        QString text;
        QColor ink;
        QColor background;
    };
    QList<Line> lines;
};

const QColor kDesktop(48, 71, 94);

// Windows are given back to front; the layout lists them front first, as the capturer does.
Desktop drawDesktop(QSize size, const QList<DrawnWindow>& backToFront) {
    Desktop desktop;
    desktop.image = QImage(size, QImage::Format_RGB32);
    desktop.image.fill(kDesktop);
    QPainter painter(&desktop.image);
    QRegion above;
    for (auto it = backToFront.rbegin(); it != backToFront.rend(); ++it) {
        desktop.layout.windows.append({it->rect,
                                       QRegion(it->rect).subtracted(above).intersected(QRect(QPoint(0, 0), size)),
                                       it->bundleIdentifier});
        above += it->rect;
    }
    for (const DrawnWindow& window : backToFront) {
        painter.fillRect(window.rect, window.background);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(window.pixelSize);
        painter.setFont(font);
        painter.setPen(window.ink);
        for (int i = 0; i < window.lines.size(); ++i) {
            painter.drawText(window.rect.topLeft() + QPoint(16, 16 + window.pixelSize * 2 * (i + 1)), window.lines[i]);
            desktop.lines.append({window.lines[i], window.ink, window.background});
        }
    }
    return desktop;
}

QRect pixelRect(const QRectF& normalized, QSize size) {
    const double top = 1.0 - normalized.y() - normalized.height();
    return QRect(QPoint(int(std::floor(normalized.x() * size.width())), int(std::floor(top * size.height()))),
                 QPoint(int(std::ceil(normalized.right() * size.width())) - 1,
                        int(std::ceil((top + normalized.height()) * size.height())) - 1));
}

int inkPixelsIn(const QImage& image, const QRect& rect, QColor ink, QColor background) {
    int count = 0;
    const int threshold = std::abs(qGray(ink.rgb()) - qGray(background.rgb())) / 2;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb())) > threshold)
                ++count;
    return count;
}

const OCRRegion* regionWithText(const OCRResult& result, const QString& text) {
    for (const OCRRegion& region : result.regions)
        if (region.text == text)
            return &region;
    return nullptr;
}

class WindowedRecognitionTest : public ::testing::Test {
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

TEST_F(WindowedRecognitionTest, linesFoundInAWindowPointAtTheirInkInTheWholeFrame) {
    // Small light text (read enlarged), a dark window over it (read inverted), a terminal (read
    // enlarged by class) and a label on the desktop itself (the rest of the screen).
    const QList<DrawnWindow> windows = {
        {QRect(40, 40, 620, 330),
         QColor(250, 250, 250),
         QColor(40, 40, 40),
         11,
         {QStringLiteral("Meeting notes for the budget review"), QStringLiteral("Invoice 10231 is due on Friday"),
          QStringLiteral("Shipping address changed yesterday")},
         QStringLiteral("Chromium")},
        {QRect(520, 250, 640, 300),
         QColor(28, 28, 28),
         QColor(200, 200, 200),
         16,
         {QStringLiteral("Release checklist for version four"), QStringLiteral("Contact the security team first")},
         QStringLiteral("Editor")},
        {QRect(700, 600, 520, 160),
         QColor(255, 255, 255),
         QColor(0, 0, 0),
         13,
         {QStringLiteral("total 2184 reports archived")},
         QStringLiteral("XTerm")},
    };
    Desktop desktop = drawDesktop({1280, 800}, windows);
    {
        QPainter painter(&desktop.image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPoint(60, 700), QStringLiteral("Downloads folder"));
        desktop.lines.append({QStringLiteral("Downloads folder"), Qt::white, kDesktop});
    }

    const OCRResult result = recognizer().recognize(desktop.image, desktop.layout);

    for (const Desktop::Line& line : desktop.lines) {
        SCOPED_TRACE(line.text.toStdString());
        const OCRRegion* region = regionWithText(result, line.text);
        ASSERT_NE(region, nullptr) << result.text.toStdString();
        const QRect stored = pixelRect(region->normalizedRect, desktop.image.size());
        // The probe: the stored rectangle holds the line's ink, and a rectangle of the same size
        // just below it (the gap to the next line) holds almost none.
        const int ink = inkPixelsIn(desktop.image, stored, line.ink, line.background);
        EXPECT_GT(ink, line.text.size() * 4) << "stored at " << stored.x() << "," << stored.y();
        const int below =
            inkPixelsIn(desktop.image, stored.translated(0, stored.height() + 2), line.ink, line.background);
        EXPECT_LT(below, ink / 4);
        EXPECT_LT(stored.height(), 30);
    }
}

TEST_F(WindowedRecognitionTest, maskedPixelsAreNeverReadEvenWhenTheyHoldText) {
    // The masked window's text is left in the pixels on purpose: only the layout keeps it out.
    const QList<DrawnWindow> windows = {
        {QRect(60, 60, 700, 300),
         QColor(250, 250, 250),
         QColor(30, 30, 30),
         16,
         {QStringLiteral("Public meeting agenda"), QStringLiteral("Lunch is served at noon")},
         std::nullopt},
        {QRect(400, 300, 700, 300),
         QColor(240, 240, 240),
         QColor(20, 20, 20),
         16,
         {QStringLiteral("Secret password hunter2"), QStringLiteral("Private account number 4471")},
         std::nullopt},
    };
    Desktop desktop = drawDesktop({1280, 720}, windows);
    const ScreenWindow secret = desktop.layout.windows.takeFirst();
    desktop.layout.masked = secret.visible;

    for (const bool apart : {true, false}) {
        SCOPED_TRACE(apart ? "windows apart" : "whole frame");
        TesseractOCRRecognizer::Options options;
        options.rules.readWindowsApart = apart;
        TesseractOCRRecognizer reader(options);
        const OCRResult result = reader.recognize(desktop.image, desktop.layout);

        EXPECT_TRUE(result.text.contains(QStringLiteral("Public meeting agenda"))) << result.text.toStdString();
        EXPECT_FALSE(result.text.contains(QStringLiteral("Secret"))) << result.text.toStdString();
        EXPECT_FALSE(result.text.contains(QStringLiteral("4471"))) << result.text.toStdString();
        for (const OCRRegion& region : result.regions)
            EXPECT_FALSE(
                desktop.layout.masked.contains(pixelRect(region.normalizedRect, desktop.image.size()).center()))
                << region.text.toStdString();
    }
}

TEST_F(WindowedRecognitionTest, aPageIsReadByWhatShowsOfItWhileAHiddenWindowLiesOverItAndAfter) {
    // A browser page, light on the left and black on the right, under a light toolbar: no single
    // grey is as common as the black. An excluded window lies over the light part, painted black;
    // then it goes and the page shows whole, mostly light, and is read where it changed.
    struct Case {
        const char* name;
        QRect hidden;
        // What shows of the page beside it is mostly light still: its lines are read at once.
        bool lightBeside;
    };
    const Case cases[] = {
        {"over a part of the light half", QRect(60, 260, 400, 250), true},
        {"over most of the light half", QRect(30, 230, 480, 330), false},
    };
    const QRect window(0, 0, 1000, 700);
    const QStringList beside = {QStringLiteral("Badger cobalt windmill"), QStringLiteral("Heron quartz lantern")};
    const QString underneath = QStringLiteral("Otter citrine galleon");
    QImage page(1280, 800, QImage::Format_RGB32);
    page.fill(kDesktop);
    {
        QPainter painter(&page);
        painter.fillRect(QRect(0, 0, 1000, 100), QColor(240, 240, 240));
        painter.fillRect(QRect(0, 100, 540, 600), Qt::white);
        painter.fillRect(QRect(540, 100, 460, 600), Qt::black);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(24);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(40, 180), beside[0]);
        painter.drawText(QPoint(40, 610), beside[1]);
        painter.drawText(QPoint(90, 390), underneath);
    }
    ScreenLayout pageLayout;
    pageLayout.windows = {{window, QRegion(window), QStringLiteral("firefox-esr")}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage covered = page;
        QPainter(&covered).fillRect(c.hidden, Qt::black);
        ScreenLayout coveredLayout;
        coveredLayout.windows = {{window, QRegion(window).subtracted(c.hidden), QStringLiteral("firefox-esr")}};
        coveredLayout.masked = c.hidden;

        // A reader that carries what it read to the next frame, as the recorder's does.
        TesseractOCRRecognizer reader;
        const OCRResult first = reader.recognize(covered, coveredLayout);
        if (c.lightBeside)
            for (const QString& line : beside)
                EXPECT_TRUE(first.text.contains(line)) << line.toStdString() << " in: " << first.text.toStdString();
        EXPECT_FALSE(first.text.contains(QStringLiteral("citrine"))) << first.text.toStdString();

        const OCRResult uncovered = reader.recognize(page, pageLayout);
        for (const QString& line : beside + QStringList{underneath})
            EXPECT_TRUE(uncovered.text.contains(line)) << line.toStdString() << " in: " << uncovered.text.toStdString();
    }
}

TEST_F(WindowedRecognitionTest, aTableComesBackRowByRow) {
    const QStringList rows = {
        QStringLiteral("#10231 Moreau 2026-12-01 Shipped 120.50"),
        QStringLiteral("#10232 Berger 2026-12-01 Pending 89.00"),
        QStringLiteral("#10237 Raman 2026-12-02 Shipped 1204.75"),
        QStringLiteral("#10240 Silva 2026-12-03 Cancelled 56.20"),
        QStringLiteral("#10248 Chen 2026-12-04 Shipped 310.00"),
        QStringLiteral("#10251 Petrova 2026-12-05 Returned 74.99"),
    };
    QImage image(900, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const int columns[] = {20, 170, 340, 520, 700};
        for (int r = 0; r < rows.size(); ++r) {
            const QStringList cells = rows[r].split(QLatin1Char(' '));
            for (int c = 0; c < cells.size(); ++c)
                painter.drawText(QPoint(columns[c], 40 + 30 * r), cells[c]);
        }
    }
    ScreenLayout layout;
    layout.windows = {{image.rect(), QRegion(image.rect()), QStringLiteral("Chromium")}};

    const OCRResult result = recognizer().recognize(image, layout);

    std::string lines;
    for (const OCRRegion& region : result.regions) {
        const QRect r = pixelRect(region.normalizedRect, image.size());
        lines += QStringLiteral("%1,%2 %3x%4 %5\n")
                     .arg(r.x())
                     .arg(r.y())
                     .arg(r.width())
                     .arg(r.height())
                     .arg(region.text)
                     .toStdString();
    }
    EXPECT_EQ(result.text.split(QLatin1Char('\n')).join(QLatin1Char(' ')).toStdString(),
              rows.join(QLatin1Char(' ')).toStdString())
        << lines;
}

// A document viewer that shows a dark terminal pane in its own window, lines of the page running
// up to it. In the light picture the pane's light text is lost, and the lines beside it come back
// with the pane's glyphs read as letters.
TEST_F(WindowedRecognitionTest, aDarkPaneInALightWindowIsReadApartFromTheLinesBesideIt) {
    const QRect window(40, 40, 1180, 520), pane(760, 150, 460, 230); // the pane reaches the window's edge
    const QStringList paneLines = {
        QStringLiteral("tick 41 00:02:03 lantern harbour"),   QStringLiteral("tick 42 00:02:06 quartz harbour"),
        QStringLiteral("tick 43 00:02:09 meadow harbour"),    QStringLiteral("tick 44 00:02:12 pelican lantern"),
        QStringLiteral("tick 45 00:02:15 marmalade lantern"),
    };
    QImage image(1280, 640, QImage::Format_RGB32);
    image.fill(kDesktop);
    {
        QPainter painter(&image);
        painter.fillRect(window, QColor(252, 252, 250));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QString words = QStringLiteral("quarterly budget review shipping calendar deadline invoice merge ");
        for (int y = 80; y < 540; y += 21)
            painter.drawText(QPoint(90, y), words.repeated(3));
        painter.fillRect(pane, QColor(24, 24, 24));
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setPixelSize(13);
        painter.setFont(mono);
        painter.setPen(QColor(215, 215, 215));
        for (int i = 0; i < paneLines.size(); ++i)
            painter.drawText(QPoint(pane.left() + 6, pane.top() + 20 * (i + 1)), paneLines[i]);
    }
    ScreenLayout layout;
    layout.windows = {{window, QRegion(window), QStringLiteral("Viewer")}};

    const OCRResult result = recognizer().recognize(image, layout);

    static const QRegularExpression word(QStringLiteral("[a-z]{4,}"));
    for (const QString& line : paneLines)
        for (auto it = word.globalMatch(line); it.hasNext();) {
            const QString expected = it.next().captured();
            EXPECT_TRUE(result.text.contains(expected))
                << expected.toStdString() << " of \"" << line.toStdString() << "\"\n"
                << result.text.toStdString();
        }
    for (const OCRRegion& region : result.regions) {
        const QRect rect = pixelRect(region.normalizedRect, image.size());
        const bool besidePane = rect.bottom() > pane.top() && rect.top() < pane.bottom();
        EXPECT_FALSE(besidePane && rect.left() < pane.left() - 4 && rect.right() > pane.left() + 4)
            << "runs into the pane: " << region.text.toStdString();
        EXPECT_FALSE(region.text.contains(QStringLiteral("budget")) && region.text.contains(QStringLiteral("tick")))
            << region.text.toStdString();
    }
}

} // namespace
} // namespace pastframe
