// Text recognition scored on real screenshots of the test desktop (bench/screens, made by
// make-screens.sh): per screenshot the character error rate, the recall of words of 4+ letters
// and the CPU time, before (the whole frame as one picture) and after (each window on its own with
// every reading rule), then what each rule buys on average, and the time of a busy frame.
//
//   bench_ocr_screens [--set DIR] [--runs N]
//
// Only lines whose middle lies in NAME.score (the application's own content) are scored, in the
// order the recogniser delivered them: CER is the edit distance between their normalised text and
// NAME.truth over the length of the truth. Word recall: the share of the truth's words (runs of
// letters and digits, 4+ long) found among the recognised words, each found word used once; case
// is ignored there, as the program's search ignores it.
#include "OcrRuleSet.h"
#include "ScreenLayoutFile.h"
#include "capture/tesseract/SingleThreadedOpenMP.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "engine/NormalizeRecognizedText.h"
#include "engine/base/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace pastframe;

namespace {

struct Screenshot {
    QString name;
    QImage image;
    ScreenLayout layout;
    QRect score;
    QString truth; // empty for a timing-only frame
};

struct Score {
    double cer = 0;
    double recall = 0;
    double ms = 0;
};

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int editDistance(const QString& a, const QString& b) {
    std::vector<int> previous(size_t(b.size()) + 1), current(size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        previous[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j)
            current[size_t(j)] = std::min({previous[size_t(j)] + 1, current[size_t(j) - 1] + 1,
                                           previous[size_t(j) - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return previous[size_t(b.size())];
}

QStringList wordsOf(const QString& text) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words.append(it.next().captured().toCaseFolded());
    return words;
}

double wordRecall(const QString& truth, const QString& read) {
    QHash<QString, int> available;
    for (const QString& w : wordsOf(read))
        ++available[w];
    int wanted = 0, found = 0;
    for (const QString& w : wordsOf(truth)) {
        if (w.size() < 4)
            continue;
        ++wanted;
        if (available.value(w) > 0) {
            --available[w];
            ++found;
        }
    }
    return wanted ? double(found) / wanted : 1.0;
}

std::optional<Screenshot> load(const QDir& set, const QString& name, QString* error) {
    Screenshot shot;
    shot.name = name;
    shot.image = QImage(set.filePath(name + QStringLiteral(".png")));
    if (shot.image.isNull()) {
        *error = name + QStringLiteral(".png cannot be read");
        return std::nullopt;
    }
    auto layout =
        bench::parseScreenLayout(readText(set.filePath(name + QStringLiteral(".windows"))), shot.image.size(), error);
    if (!layout)
        return std::nullopt;
    shot.layout = *layout;
    shot.truth = normalizeRecognizedText(readText(set.filePath(name + QStringLiteral(".truth"))));
    const QStringList score = readText(set.filePath(name + QStringLiteral(".score"))).split(QLatin1Char(' '));
    if (!shot.truth.isEmpty()) {
        if (score.size() != 4) {
            *error = name + QStringLiteral(".score must hold \"x y w h\"");
            return std::nullopt;
        }
        shot.score = QRect(score[0].toInt(), score[1].toInt(), score[2].toInt(), score[3].trimmed().toInt());
    }
    return shot;
}

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// CPU time rather than wall time: the machine is shared, and a wall clock measures the others too.
// Recognition runs on one thread of this process, so the process's CPU time is that thread's.
double medianMs(int runs, const std::function<void()>& body) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double before = cpuMs();
        body();
        ms.push_back(cpuMs() - before);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

Score scoreOf(OCRRecognizing& recognizer, const Screenshot& shot, int runs) {
    OCRResult result;
    Score score;
    score.ms = medianMs(runs, [&] { result = recognizer.recognize(shot.image, shot.layout); });
    if (shot.truth.isEmpty())
        return score;
    QStringList lines;
    const QSizeF size = shot.image.size();
    for (const OCRRegion& region : result.regions) {
        const QRectF& r = region.normalizedRect;
        const QPointF middle((r.x() + r.width() / 2) * size.width(), (1.0 - r.y() - r.height() / 2) * size.height());
        if (shot.score.contains(middle.toPoint()))
            lines.append(region.text);
    }
    const QString read = normalizeRecognizedText(lines.join(QLatin1Char('\n')));
    score.cer = double(editDistance(read, shot.truth)) / std::max<qsizetype>(1, shot.truth.size());
    score.recall = wordRecall(shot.truth, read);
    return score;
}

struct Variant {
    const char* label;
    const char* rules;
};

} // namespace

int main(int argc, char** argv) {
    ensureSingleThreadedOpenMP(argc, argv);
    QCoreApplication app(argc, argv);
    QString setPath = QStringLiteral(BENCH_SCREENS_DIR);
    int runs = 1;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--set") && i + 1 < arguments.size())
            setPath = arguments[++i];
        else if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else {
            std::fprintf(stderr, "usage: bench_ocr_screens [--set DIR] [--runs N]\n");
            return 2;
        }
    }
    const QDir set(setPath);
    std::vector<Screenshot> shots;
    for (const QString& file : set.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        QString error;
        auto shot = load(set, file.chopped(4), &error);
        if (!shot) {
            std::fprintf(stderr, "bench_ocr_screens: %s\n", qPrintable(error));
            return 1;
        }
        shots.push_back(std::move(*shot));
    }
    if (shots.empty()) {
        std::fprintf(stderr, "bench_ocr_screens: no screenshots in %s (see make-screens.sh)\n", qPrintable(setPath));
        return 1;
    }

    const Variant variants[] = {
        {"before: whole frame", "none"},
        {"windows apart", "windows"},
        {"+ local threshold", "windows,local-threshold"},
        {"+ terminals enlarged", "windows,local-threshold,terminals"},
        {"+ small text enlarged", "windows,local-threshold,terminals,small-text"},
        {"+ table rows", "windows,local-threshold,terminals,small-text,table-rows"},
        {"+ terminals as one block", "windows,local-threshold,terminals,small-text,table-rows,terminal-block"},
        {"+ dim text stretched", "windows,local-threshold,terminals,small-text,table-rows,terminal-block,contrast"},
        {"after: + dark panels apart", "all"},
    };
    constexpr size_t kVariants = std::size(variants);
    std::vector<std::vector<Score>> scores(kVariants);
    try {
        for (size_t v = 0; v < kVariants; ++v) {
            TesseractOCRRecognizer::Options options;
            options.rules = *bench::readingRulesNamed(QString::fromLatin1(variants[v].rules));
            // Each screenshot is read whole, however often it is timed.
            options.rules.readChangesOnly = false;
            TesseractOCRRecognizer recognizer(options);
            QImage loading(64, 64, QImage::Format_RGB32); // not of one colour: a blank picture loads no model
            loading.fill(Qt::white);
            QPainter(&loading).fillRect(20, 28, 24, 3, Qt::black);
            recognizer.recognize(loading); // loads the model outside the timing
            for (const Screenshot& shot : shots)
                scores[v].push_back(scoreOf(recognizer, shot, runs));
        }
    } catch (const Error& error) {
        std::fprintf(stderr, "bench_ocr_screens: %s\n", qPrintable(error.description()));
        return 1;
    }

    const size_t before = 0, after = kVariants - 1;
    std::printf("%-20s %8s %8s %9s   %8s %8s %9s\n", "screenshot (windows)", "CER", "recall", "time", "CER", "recall",
                "time");
    std::printf("%-20s %27s   %27s\n", "", "---- before: whole frame ---", "---- after: windows apart --");
    for (size_t i = 0; i < shots.size(); ++i) {
        const Score& b = scores[before][i];
        const Score& a = scores[after][i];
        const QString label = QStringLiteral("%1 (%2)").arg(shots[i].name).arg(shots[i].layout.windows.size());
        if (shots[i].truth.isEmpty())
            std::printf("%-24s %4s %8s %7.0f ms   %8s %8s %7.0f ms   %.2fx\n", qPrintable(label), "", "", b.ms, "", "",
                        a.ms, a.ms / b.ms);
        else
            std::printf("%-24s %5.1f %% %6.1f %% %7.0f ms   %6.1f %% %6.1f %% %7.0f ms\n", qPrintable(label),
                        b.cer * 100, b.recall * 100, b.ms, a.cer * 100, a.recall * 100, a.ms);
    }
    std::printf("\nmean over the scored screenshots, and what each rule adds:\n");
    std::printf("%-26s %8s %8s %11s %9s\n", "rules", "CER", "recall", "min recall", "time");
    for (size_t v = 0; v < kVariants; ++v) {
        double cer = 0, recall = 0, minRecall = 1, ms = 0;
        int scored = 0;
        for (size_t i = 0; i < shots.size(); ++i) {
            if (shots[i].truth.isEmpty())
                continue;
            ++scored;
            cer += scores[v][i].cer;
            recall += scores[v][i].recall;
            minRecall = std::min(minRecall, scores[v][i].recall);
            ms += scores[v][i].ms;
        }
        std::printf("%-26s %6.1f %% %6.1f %% %9.1f %% %6.0f ms\n", variants[v].label, cer / scored * 100,
                    recall / scored * 100, minRecall * 100, ms / scored);
        if (v == before || v == after) {
            const char* when = v == before ? "before" : "after";
            std::printf("= screenshot OCR mean CER, %s | %.1f | %%\n", when, cer / scored * 100);
            std::printf("= screenshot OCR mean word recall, %s | %.1f | %%\n", when, recall / scored * 100);
            std::printf("= screenshot OCR lowest word recall, %s | %.1f | %%\n", when, minRecall * 100);
            std::printf("= screenshot OCR mean time, %s | %.0f | ms\n", when, ms / scored);
        }
    }
    for (size_t i = 0; i < shots.size(); ++i)
        if (shots[i].truth.isEmpty())
            std::printf("= OCR of %s (%lld windows), after / before | %.2f | x (%.0f / %.0f ms)\n",
                        qPrintable(shots[i].name), qint64(shots[i].layout.windows.size()),
                        scores[after][i].ms / scores[before][i].ms, scores[after][i].ms, scores[before][i].ms);
    return 0;
}
