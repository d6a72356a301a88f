// Text recognition figures: median time per 1920x1080 frame (sparse and dense text) beside the
// `tesseract` command-line program, the cost of Tesseract's default OpenMP threading, and the
// character error rate of small interface text with and without cheap pre-processing.
//
// Every figure that times a reading reads the frame afresh: the recogniser keeps the frame it read
// last and reads the next one only where it changed, so handing it the same picture again would
// time that comparison, not a reading. What reading only what changed costs is printed apart: the
// same frame again, and the frame with one line of text changed.
//
//   bench_ocr [--runs N] [--skip-threading] [--skip-cli]
#include "capture/tesseract/SingleThreadedOpenMP.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace pastframe;

namespace {

const QStringList kWords = {
    "File",      "Edit",       "View",     "History", "Bookmarks", "Settings", "Search",   "Downloads",
    "Inbox",     "Meeting",    "notes",    "project", "budget",    "review",   "draft",    "report",
    "quarterly", "team",       "deadline", "invoice", "customer",  "account",  "password", "update",
    "release",   "version",    "build",    "server",  "error",     "warning",  "message",  "attached",
    "please",    "thanks",     "tomorrow", "Monday",  "Friday",    "calendar", "reply",    "forward",
    "archive",   "delete",     "open",     "close",   "window",    "terminal", "commit",   "branch",
    "merge",     "request",    "approved", "pending", "total",     "amount",   "payment",  "shipping",
    "address",   "contact",    "support",  "the",     "and",       "with",     "for",      "from",
    "about",     "this",       "that",     "new",     "old",       "Linux",    "Debian",   "Qt",
    "10:30",     "2026-12-13", "42%",      "v1.4.2",  "#1187",     "€120.50",  "(draft)",  "user@example.org",
};

class Words {
public:
    explicit Words(unsigned seed) : m_random(seed) {}
    QString line(int minWords, int maxWords) {
        std::uniform_int_distribution<int> count(minWords, maxWords);
        std::uniform_int_distribution<int> pick(0, int(kWords.size()) - 1);
        QStringList words;
        for (int i = count(m_random); i > 0; --i)
            words.append(kWords[pick(m_random)]);
        return words.join(QLatin1Char(' '));
    }

private:
    std::mt19937 m_random;
};

QFont sans(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

struct Page {
    QImage image;
    QString truth; // drawn lines, top to bottom, joined by "\n"
    int lines = 0;
};

// A 1920x1080 application window: dark title bar, grey sidebar, text in one or two columns.
Page screenshotLike(bool dense) {
    Page page;
    page.image = QImage(1920, 1080, QImage::Format_RGB32);
    page.image.fill(Qt::white);
    QPainter painter(&page.image);
    Words words(dense ? 7 : 3);
    auto draw = [&](QPoint at, const QString& text) {
        painter.drawText(at, text);
        ++page.lines;
    };
    painter.fillRect(0, 0, 1920, 36, QColor(43, 43, 43));
    painter.setPen(Qt::white);
    painter.setFont(sans(14));
    draw({860, 24}, QStringLiteral("Project review - Notes"));
    painter.fillRect(0, 36, 260, 1044, QColor(240, 240, 240));
    painter.setPen(QColor(40, 40, 40));
    const int sidebarItems = dense ? 14 : 7;
    for (int i = 0; i < sidebarItems; ++i)
        draw({20, 70 + 34 * i}, words.line(1, 2));
    painter.setPen(Qt::black);
    if (!dense) {
        painter.setFont(sans(22));
        draw({300, 90}, words.line(3, 5));
        painter.setFont(sans(14));
        for (int i = 0; i < 6; ++i)
            draw({300, 140 + 26 * i}, words.line(6, 11));
        painter.drawRect(300, 340, 500, 120);
        draw({320, 380}, words.line(2, 4));
    } else {
        painter.setFont(sans(13));
        for (int column = 0; column < 2; ++column)
            for (int i = 0; i < 38; ++i)
                draw({300 + 820 * column, 70 + 26 * i}, words.line(5, 10));
    }
    return page;
}

struct Theme {
    const char* name;
    QColor background;
    QColor text;
    bool dark;
};

// Primary and secondary (greyed) text of light and dark interface themes.
const Theme kThemes[] = {
    {"light", QColor(250, 250, 250), QColor(33, 33, 33), false},
    {"light grey", QColor(255, 255, 255), QColor(128, 128, 128), false},
    {"dark", QColor(30, 30, 30), QColor(220, 220, 220), true},
    {"dark grey", QColor(30, 30, 30), QColor(140, 140, 140), true},
};

// Interface text of one size in a single column.
Page textPage(int pixelSize, const Theme& theme, unsigned seed) {
    Page page;
    page.image = QImage(1280, 720, QImage::Format_RGB32);
    page.image.fill(theme.background);
    QPainter painter(&page.image);
    painter.setPen(theme.text);
    painter.setFont(sans(pixelSize));
    Words words(seed);
    QStringList lines;
    const int spacing = pixelSize * 8 / 5;
    for (int y = 20 + pixelSize; y < 700 && lines.size() < 24; y += spacing) {
        lines.append(words.line(4, 9));
        painter.drawText(QPoint(24, y), lines.last());
    }
    page.truth = lines.join(QLatin1Char('\n'));
    page.lines = int(lines.size());
    return page;
}

QImage blankImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// A small picture with a stroke on it: the recogniser loads its model on the first picture that is
// not of one colour (a blank one is answered without it).
QImage modelLoadingImage() {
    QImage image = blankImage(64, 64);
    QPainter(&image).fillRect(20, 28, 24, 3, Qt::black);
    return image;
}

int editDistance(const QString& a, const QString& b) {
    std::vector<int> previous(size_t(b.size()) + 1);
    std::vector<int> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int substitution = previous[size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[size_t(j)] = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[size_t(b.size())];
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(timeMs(work));
    return median(times);
}

// The command-line program on the same picture, single-threaded, with its defaults (LSTM, layout
// analysis as our recogniser does it); the figure includes its model load and PNG decoding.
double medianCliMs(int runs, const QString& pngPath) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    return medianMs(runs, [&] {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("tesseract"), {pngPath, QStringLiteral("stdout")});
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            std::fprintf(stderr, "tesseract failed: %s\n", process.readAllStandardError().constData());
    });
}

struct Variant {
    const char* name;
    OCRImagePreparation preparation;
};

std::vector<Variant> variants() {
    std::vector<Variant> list;
    OCRImagePreparation asIs;
    asIs.invertDarkImages = false;
    list.push_back({"as is", asIs});
    OCRImagePreparation invert;
    invert.invertDarkImages = true;
    list.push_back({"invert dark (default)", invert});
    for (double factor : {1.5, 2.0}) {
        OCRImagePreparation up;
        up.invertDarkImages = false;
        up.upscale = factor;
        list.push_back({factor == 1.5 ? "upscale 1.5x" : "upscale 2x", up});
        up.invertDarkImages = true;
        list.push_back({factor == 1.5 ? "invert + upscale 1.5x" : "invert + upscale 2x", up});
    }
    return list;
}

// A recogniser that reads every frame whole, as it reads the first frame after a start.
TesseractOCRRecognizer::Options readingAfresh(OCRImagePreparation preparation = {}) {
    TesseractOCRRecognizer::Options options;
    options.preparation = preparation;
    options.rules.readChangesOnly = false;
    return options;
}

// The page with one line of its text area painted over and written anew, as an editor shows a
// line being typed.
QImage withOneLineChanged(const QImage& image, QPoint baseline, int pixelSize, const QString& text) {
    QImage changed = image.copy();
    QPainter painter(&changed);
    painter.fillRect(QRect(baseline.x(), baseline.y() - pixelSize, 780, pixelSize + pixelSize / 2), Qt::white);
    painter.setFont(sans(pixelSize));
    painter.setPen(Qt::black);
    painter.drawText(baseline, text);
    return changed;
}

int childDefaultThreading(const QString& pngPath) {
    TesseractOCRRecognizer recognizer(readingAfresh());
    const QImage image(pngPath);
    recognizer.recognize(modelLoadingImage()); // loads the model outside the timing
    std::printf("%.0f\n", timeMs([&] { recognizer.recognize(image); }));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool defaultThreadingChild = argc == 3 && qstrcmp(argv[1], "--child-default-threading") == 0;
    if (!defaultThreadingChild)
        ensureSingleThreadedOpenMP(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.capture.info=false"));
    if (defaultThreadingChild)
        return childDefaultThreading(QString::fromLocal8Bit(argv[2]));
    try {

        const QStringList arguments = app.arguments();
        const qsizetype runsAt = arguments.indexOf(QStringLiteral("--runs"));
        const int runs = runsAt >= 0 && runsAt + 1 < arguments.size() ? arguments[runsAt + 1].toInt() : 5;
        const bool skipThreading = arguments.contains(QStringLiteral("--skip-threading"));
        const bool skipCli = arguments.contains(QStringLiteral("--skip-cli"));
        QTemporaryDir folder;

        std::printf("OMP_THREAD_LIMIT=%s, %d runs per figure\n", qgetenv("OMP_THREAD_LIMIT").constData(), runs);
        TesseractOCRRecognizer recognizer(readingAfresh());
        std::printf("model load (once): %.0f ms\n", timeMs([&] { recognizer.recognize(modelLoadingImage()); }));

        QString summary; // printed last, after the quality table, so the figures sit together
        std::vector<std::pair<const char*, Page>> changedOnly;
        std::printf("\n1920x1080 frame           lines  ours (median)  tesseract CLI (median, incl. ~135 ms load)\n");
        for (bool dense : {false, true}) {
            const Page page = screenshotLike(dense);
            const QString png = folder.filePath(dense ? "dense.png" : "sparse.png");
            page.image.save(png);
            const double ours = medianMs(runs, [&] { recognizer.recognize(page.image); });
            const double cli = skipCli ? 0 : medianCliMs(runs, png);
            std::printf("%-24s  %5d  %10.0f ms  %10.0f ms\n", dense ? "dense" : "sparse", page.lines, ours, cli);
            summary.append(
                QString::asprintf("= OCR per 1920x1080 frame, %s text (%d lines, 1 thread) | %.0f | ms median of %d\n",
                                  dense ? "dense" : "sparse", page.lines, ours, runs));
            changedOnly.push_back({dense ? "dense" : "sparse", page});
        }
        // Reading only what changed, as the recorder reads a frame that follows another: each run
        // hands the recogniser the frame (untimed), then the same frame again, then the frame with
        // one line changed.
        std::printf("\nreading only what changed    frame again   one line changed (medians)\n");
        TesseractOCRRecognizer following;
        for (const auto& [name, page] : changedOnly) {
            const bool dense = qstrcmp(name, "dense") == 0;
            const QPoint baseline = dense ? QPoint(300, 70 + 26 * 20) : QPoint(300, 140 + 26 * 3);
            const int pixelSize = dense ? 13 : 14;
            std::vector<double> again, oneLine;
            for (int run = 0; run < runs; ++run) {
                const QImage changed =
                    withOneLineChanged(page.image, baseline, pixelSize,
                                       QStringLiteral("typed anew in run %1 of the pelican notes").arg(run));
                following.recognize(page.image);
                again.push_back(timeMs([&] { following.recognize(page.image); }));
                oneLine.push_back(timeMs([&] { following.recognize(changed); }));
            }
            std::printf("%-24s  %10.0f ms  %10.0f ms\n", name, median(again), median(oneLine));
            summary.append(QString::asprintf(
                "= OCR of a %s 1920x1080 frame after reading it once, one line changed (only what changed) | %.0f | ms "
                "median of %d\n",
                name, median(oneLine), runs));
            summary.append(QString::asprintf(
                "= OCR of a %s 1920x1080 frame after reading it once, unchanged (only what changed) | %.0f | ms "
                "median of %d\n",
                name, median(again), runs));
        }
        if (!skipCli) {
            const QString blank = folder.filePath("blank.png");
            blankImage(1920, 1080).save(blank);
            std::printf("%-24s  %5d  %10s     %10.0f ms  (the command line's fixed cost)\n", "blank", 0, "",
                        medianCliMs(runs, blank));
        }

        if (!skipThreading) {
            // The same dense frame in a process started without the limit: Tesseract's default threading.
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("OMP_THREAD_LIMIT"));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--child-default-threading"), folder.filePath("dense.png")});
            child.waitForFinished(600000);
            std::printf("dense, default OpenMP threading (%d cores online): %s ms, one run\n",
                        QThread::idealThreadCount(), child.readAllStandardOutput().trimmed().constData());
        }

        std::printf(
            "\nCharacter error rate (%%), DejaVu Sans, 1280x720 pages of ~24 lines at 10/12/14 px;\n"
            "time = mean of the per-page medians on light and on dark themes, median on the dense 1080p frame\n");
        std::printf("%-23s", "variant");
        for (const Theme& theme : kThemes)
            std::printf(" | %-14s", theme.name);
        std::printf(" |  all | light ms  dark ms  dense ms\n");
        struct ThemedPage {
            Page page;
            bool dark;
        };
        std::vector<ThemedPage> pages;
        unsigned seed = 11;
        for (const Theme& theme : kThemes)
            for (int size : {10, 12, 14})
                pages.push_back({textPage(size, theme, ++seed), theme.dark});
        const Page dense = screenshotLike(true);
        for (const Variant& variant : variants()) {
            // Each page is read afresh: read only where it differs from the page before, a page
            // would be scored partly on the reading of another.
            TesseractOCRRecognizer candidate(readingAfresh(variant.preparation));
            candidate.recognize(modelLoadingImage());
            std::printf("%-23s", variant.name);
            double lightMs = 0, darkMs = 0;
            int lightPages = 0, darkPages = 0;
            qint64 errors = 0, characters = 0;
            for (size_t i = 0; i < pages.size(); ++i) {
                const Page& page = pages[i].page;
                QString text;
                const double ms = medianMs(runs, [&] { text = candidate.recognize(page.image).text; });
                (pages[i].dark ? darkMs : lightMs) += ms;
                ++(pages[i].dark ? darkPages : lightPages);
                const int distance = editDistance(text, page.truth);
                errors += distance;
                characters += page.truth.size();
                std::printf("%s%4.1f", i % 3 == 0 ? " | " : " ", 100.0 * distance / double(page.truth.size()));
            }
            const double denseMs = medianMs(runs, [&] { candidate.recognize(dense.image); });
            std::printf(" | %4.2f | %8.0f %8.0f %9.0f\n", 100.0 * double(errors) / double(characters),
                        lightMs / lightPages, darkMs / darkPages, denseMs);
            std::fflush(stdout);
        }
        std::printf("\n%s", qPrintable(summary));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "recognition failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
