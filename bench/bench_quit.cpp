// How long quitting takes: the real `pastframe`, recording a screen that changes every tick, is
// asked to quit (SIGTERM, the path the tray's Quit takes too) right after it stored its Nth frame
// of a fresh history, so the open video segment holds N frames; the figure is the time from the
// request to the process's exit. Run on the test desktop:
//
//   scripts/test-session.sh run -- build/bench/bench_quit [--frames 10,60,140] [--runs 1]
//                                                         [--pastframe build/app/pastframe]
//
// The screen is a full-screen window of this program with 8 lines of words that change every
// second (a busy screen: each frame is recognised and stored). Each run starts from an empty data
// and state folder and the settings file the program writes once set-up is done and Record Screen
// is on; the desktop's keyring keeps the store's keys. The program's own account of where the time
// went (a frame still being read, then sealing and closing the store) is printed beside the figure.
//
// Stored frames are counted from the program's log with --verbose, which has a line for each one
// (without it, only the first of a run is logged and the later ones are summed up once a minute).
#include "bench/UserSettingsFile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

const QStringList kWords = {
    QStringLiteral("harbour"), QStringLiteral("lantern"), QStringLiteral("quokka"),  QStringLiteral("meridian"),
    QStringLiteral("saffron"), QStringLiteral("cobalt"),  QStringLiteral("thistle"), QStringLiteral("orchard"),
    QStringLiteral("granite"), QStringLiteral("juniper"), QStringLiteral("pelican"), QStringLiteral("velvet"),
    QStringLiteral("compass"), QStringLiteral("ember"),   QStringLiteral("falcon"),  QStringLiteral("marble"),
    QStringLiteral("nimbus"),  QStringLiteral("quartz"),  QStringLiteral("tundra"),  QStringLiteral("willow"),
};

// A page of words that is new at every repaint. Few lines, so that recognising them keeps up with
// the 2 s tick on a loaded machine and nearly every tick stores a frame.
class BusyScreen final : public QWidget {
public:
    static constexpr int kLines = 8;

    BusyScreen() {
        setWindowTitle(QStringLiteral("bench_quit page"));
        connect(&m_turn, &QTimer::timeout, this, [this] {
            ++m_page;
            update();
        });
        m_turn.start(1000);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        QFont font = painter.font();
        font.setPixelSize(28);
        painter.setFont(font);
        painter.setPen(Qt::black);
        QRandomGenerator random{quint32(m_page)};
        for (int line = 0; line < kLines; ++line) {
            QStringList words;
            for (int i = 0; i < 9; ++i)
                words << kWords.at(int(random.bounded(quint32(kWords.size()))));
            painter.drawText(60, 80 + line * 60, QStringLiteral("%1  %2").arg(m_page).arg(words.join(' ')));
        }
    }

private:
    QTimer m_turn;
    int m_page = 0;
};

struct Options {
    std::vector<int> frames{10, 60, 140};
    int runs = 1;
    QString pastframe;
};

std::optional<Options> parse(const QStringList& arguments) {
    Options options;
    options.pastframe = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../app/pastframe"));
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QString value = arguments.value(i + 1);
        if (argument == QLatin1String("--frames")) {
            options.frames.clear();
            for (const QString& count : value.split(QLatin1Char(',')))
                options.frames.push_back(count.toInt());
            ++i;
        } else if (argument == QLatin1String("--runs")) {
            options.runs = std::max(1, value.toInt());
            ++i;
        } else if (argument == QLatin1String("--pastframe")) {
            options.pastframe = value;
            ++i;
        } else {
            std::fprintf(stderr, "usage: bench_quit [--frames 10,60,140] [--runs N] [--pastframe PATH]\n");
            return std::nullopt;
        }
    }
    return options;
}

struct QuitResult {
    double seconds = -1;
    QString shutdownLine;
};

// One recording of `frames` stored frames from an empty history, then the quit.
std::optional<QuitResult> measureQuit(const Options& options, int frames) {
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name).toLower()));
    if (const std::optional<QString> failure = pastframe::bench::writeSettingsOfASetUpUser(
            home.filePath(QStringLiteral("xdg_config_home/com.tovermil.Pastframe/com.tovermil.Pastframe.json")))) {
        std::fprintf(stderr, "bench_quit: the settings file could not be written as the program writes it: %s\n",
                     qPrintable(*failure));
        return std::nullopt;
    }

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    int stored = 0;
    QElapsedTimer sinceQuit;
    QuitResult result;
    QByteArray pending;
    QObject::connect(&program, &QProcess::readyReadStandardError, [&] {
        pending += program.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line.contains(QStringLiteral("Stored a frame")) || line.contains(QStringLiteral("Frame stored")))
                ++stored;
            if (line.contains(QStringLiteral("Shut down: ")))
                result.shutdownLine = line.section(QStringLiteral("Shut down: "), 1).trimmed();
            if (line.contains(QStringLiteral(" error ")))
                std::fprintf(stderr, "  pastframe: %s\n", qPrintable(line));
        }
        if (stored >= frames && !sinceQuit.isValid()) {
            sinceQuit.start();
            ::kill(pid_t(program.processId()), SIGTERM);
        }
    });
    program.start(options.pastframe, {QStringLiteral("--verbose")});
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_quit: cannot start %s\n", qPrintable(options.pastframe));
        return std::nullopt;
    }
    QElapsedTimer limit;
    limit.start();
    while (program.state() != QProcess::NotRunning && limit.elapsed() < (frames * 8 + 120) * 1000LL)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (program.state() != QProcess::NotRunning) {
        std::fprintf(stderr,
                     "bench_quit: stored %d of %d frames in time (counted by the log's \"Stored a frame\" and "
                     "\"Frame stored\" lines); giving up\n",
                     stored, frames);
        program.kill();
        program.waitForFinished();
        return std::nullopt;
    }
    if (!sinceQuit.isValid()) {
        std::fprintf(stderr, "bench_quit: pastframe ended by itself after %d frames\n", stored);
        return std::nullopt;
    }
    result.seconds = double(sinceQuit.nsecsElapsed()) / 1e9;
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::optional<Options> options = parse(app.arguments());
    if (!options)
        return 2;
    if (!QFileInfo(options->pastframe).isExecutable()) {
        std::fprintf(stderr, "bench_quit: no program at %s\n", qPrintable(options->pastframe));
        return 1;
    }
    BusyScreen screen;
    screen.showFullScreen();

    bool failed = false;
    for (int frames : options->frames) {
        std::vector<double> seconds;
        for (int run = 0; run < options->runs; ++run) {
            const std::optional<QuitResult> result = measureQuit(*options, frames);
            if (!result) {
                failed = true;
                continue;
            }
            seconds.push_back(result->seconds);
            std::printf("frames %d, run %d: quit in %.2f s (%s)\n", frames, run + 1, result->seconds,
                        qPrintable(result->shutdownLine));
            std::fflush(stdout);
        }
        if (seconds.empty()) {
            std::printf("= quit, open segment of %d frames | never | s\n", frames);
            std::fflush(stdout);
            continue;
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("= quit, open segment of %d frames (median of %zu) | %.2f | s\n", frames, seconds.size(),
                    seconds[seconds.size() / 2]);
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
