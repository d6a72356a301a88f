// What an hour of recording costs, for a mostly static screen and for a busy one: frames kept,
// CPU seconds and bytes on disk, printed side by side.
//
// Each hour is simulated: ticks (one per 2 s) run back to back, without the pauses. A second
// process shows a full-screen page of text on the test display. In the static hour (1,800 ticks)
// it turns to another page every --page-every ticks (default 150 = 5 minutes), its clock in the
// corner moves every --clock-every ticks (30 = one minute) and its caret blinks at every tick. The
// busy hour keeps the clock and the caret and adds a 350x180 terminal that prints a line every
// 3 s and a document that scrolls three lines every 20 s; nearly every frame is then kept and
// recognised, so it runs --busy-ticks ticks (90 = 3 minutes) and is scaled to an hour. Each tick
// runs what the recorder runs: the window context, a real screenshot of the main display, the 8x8
// average hash, the 16 px tile grid, and the duplicate check against the last kept frame
// (tolerance 4, then the tile comparison for a near-duplicate). Only a frame that passes is
// recognised (Tesseract, one thread) and persisted into a real encrypted store whose capture dates
// advance 2 s per tick. The clock and caret should be dropped as near-duplicates, the page turns
// and the terminal's lines kept.
//
// The busy hour runs twice: reading each kept frame only where it changed since the frame read
// before, as the recorder does, and (unless --no-whole) reading every kept frame whole with the
// same reading rules, in a store of its own: what reading only what changed saves in CPU, and how
// many of the words of the whole readings it keeps. Beside them, the lower bound: the CPU of reading
// nothing but the changed pixels of each kept frame (the boxes of the 8x8 cells that differ from the
// kept frame before), each box as a picture of its own. --keep DIR keeps the stores and the busy
// hour's kept frames (DIR/busy-frames: NNN.png and NNN.windows by tick, for ocr_image --layout).
//
// CPU = getrusage(RUSAGE_SELF) + getrusage(RUSAGE_CHILDREN) (ffmpeg, reaped by the store),
// taken after the store's shutdown has encoded the open segment. The page window's own CPU and
// the X server's are not counted: a real desktop pays for those whether or not it is recorded.
// Recognition CPU is RUSAGE_SELF around each recognition call.
//
//   bench_hour [--ticks N] [--busy-ticks N] [--page-every N] [--clock-every N] [--tolerance N]
//              [--no-whole] [--keep DIR]
#include "bench/ScreenLayoutFile.h"
#include "capture/AverageImageHash.h"
#include "capture/TileLuminanceComparison.h"
#include "capture/tesseract/SingleThreadedOpenMP.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"
#include "engine/FrameSignature.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FakeSecretItemStore.h"

#include <QBackingStore>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace pastframe;

namespace {

constexpr double kTickSeconds = 2.0;

// ---------------------------------------------------------------------------------------------
// The page window (child process)

const char* const kWords[] = {
    "the",      "report",  "quarterly", "meeting", "notes",   "budget",   "review",  "draft",    "customer",
    "account",  "release", "version",   "server",  "error",   "warning",  "message", "calendar", "payment",
    "shipping", "address", "contact",   "support", "project", "deadline", "invoice", "team",     "update",
    "and",      "with",    "for",       "from",    "about",   "this",     "that",    "new",      "Linux",
    "Debian",   "window",  "terminal",  "commit",  "branch",  "merge",    "request", "approved", "pending",
};

QFont sans(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A document viewer: title bar, sidebar, a heading, paragraphs of 13 px text and a figure. Each
// page has its own paragraph lengths, column count and figure place, as turning to another
// document or scrolling a screenful does.
class PageWindow final : public QWindow {
public:
    PageWindow() : m_store(this) {
        setTitle(QStringLiteral("Quarterly report - Document Viewer"));
        m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readCommands(); });
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (!isExposed())
            return;
        render(QRect(QPoint(0, 0), size()));
        if (!m_ready && size().width() >= 1900) {
            m_ready = true;
            acknowledge("ready");
        }
    }
    void resizeEvent(QResizeEvent*) override { m_store.resize(size()); }

private:
    static constexpr QRect kClock{1780, 6, 130, 24};
    static constexpr int kLineHeight = 21;

    QRect caretRect() const { return {m_caretAt.x(), m_caretAt.y() - 15, 2, 18}; }
    // The busy hour's terminal: 350x180 in the bottom-right corner, shown from its first line.
    QRect terminalRect() const { return {size().width() - 380, size().height() - 210, 350, 180}; }

    void readCommands() {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QGuiApplication::quit();
            return;
        }
        m_pending.append(buffer, got);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            apply(line);
        }
    }

    // "page N", "clock HH:MM", "caret", "scroll" (three lines down), "line TEXT" (the terminal
    // prints it): draws the change, waits until the X server holds it, then answers "ok", so the
    // next screenshot sees it.
    void apply(const QByteArray& line) {
        const QList<QByteArray> parts = line.split(' ');
        QRect dirty;
        if (parts.value(0) == "page") {
            m_page = parts.value(1).toInt();
            m_scroll = 0;
            m_terminal.clear();
            dirty = QRect(QPoint(0, 0), size());
        } else if (parts.value(0) == "scroll") {
            m_scroll += 3 * kLineHeight;
            dirty = QRect(QPoint(0, 0), size());
        } else if (parts.value(0) == "line") {
            m_terminal.append(QString::fromUtf8(line.mid(5)));
            dirty = terminalRect().adjusted(-2, -24, 2, 2);
        } else if (parts.value(0) == "clock") {
            m_clock = QString::fromLatin1(parts.value(1));
            dirty = kClock;
        } else if (parts.value(0) == "caret") {
            m_caretOn = !m_caretOn;
            dirty = caretRect();
        } else {
            acknowledge("unknown");
            return;
        }
        render(dirty);
        acknowledge("ok");
    }

    void acknowledge(const char* word) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t* connection = x11->connection();
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        std::printf("%s\n", word);
        std::fflush(stdout);
    }

    void render(const QRect& dirty) {
        if (!isExposed())
            return;
        const QRegion region(dirty);
        m_store.beginPaint(region);
        {
            QPainter painter(m_store.paintDevice());
            painter.setClipRegion(region);
            paintPage(painter);
        }
        m_store.endPaint();
        m_store.flush(region);
    }

    void paintPage(QPainter& painter) {
        const int width = size().width(), height = size().height();
        painter.fillRect(0, 0, width, height, QColor(252, 252, 250));
        painter.fillRect(0, 0, width, 36, QColor(43, 43, 43));
        painter.setPen(Qt::white);
        painter.setFont(sans(14));
        painter.drawText(QRect(0, 0, width, 36), Qt::AlignCenter, title());
        painter.drawText(kClock, Qt::AlignRight | Qt::AlignVCenter, m_clock);

        QRandomGenerator random(quint32(1000 + m_page));
        painter.fillRect(0, 36, 250, height - 36, QColor(238, 238, 238));
        painter.setPen(QColor(50, 50, 50));
        painter.setFont(sans(13));
        for (int i = 0; i < 12; ++i)
            painter.drawText(20, 70 + 30 * i, QStringLiteral("Section %1.%2").arg(m_page + 1).arg(i + 1));

        // The document scrolls under the title bar; the sidebar stays.
        painter.save();
        painter.setClipRect(QRect(250, 36, width - 250, height - 36), Qt::IntersectClip);
        painter.translate(0, -m_scroll);
        painter.setPen(Qt::black);
        painter.setFont(sans(22, true));
        painter.drawText(300, 90, title());
        const int columns = 1 + m_page % 2;
        const int columnWidth = (width - 360) / columns;
        // The figure: a chart-like block whose place moves from page to page.
        const QRect figure(300 + int(random.bounded(width - 900)), 140 + int(random.bounded(height - 560)), 520, 300);
        painter.setFont(sans(13));
        for (int column = 0; column < columns; ++column) {
            int y = 130;
            const int left = 300 + column * columnWidth;
            while (y < height - 60 + m_scroll) {
                const int lines = 2 + int(random.bounded(7));
                for (int l = 0; l < lines && y < height - 60 + m_scroll; ++l, y += kLineHeight) {
                    // Text flows around the figure: up to its left edge, or not at all beside it.
                    int right = left + columnWidth - 40;
                    if (y + 5 > figure.top() && y - 15 < figure.bottom() && figure.right() > left &&
                        figure.left() < right)
                        right = figure.left() - 20;
                    if (right - left < 200)
                        continue;
                    const int lastLine = l + 1 == lines;
                    const int limit = lastLine ? left + (right - left) * int(30 + random.bounded(60)) / 100 : right;
                    QString text;
                    while (true) {
                        const QString word = QLatin1String(kWords[random.bounded(int(std::size(kWords)))]);
                        if (left + painter.fontMetrics().horizontalAdvance(text + word) > limit)
                            break;
                        text += word + QLatin1Char(' ');
                    }
                    painter.drawText(left, y, text);
                    if (y - m_scroll < height - 60)
                        m_caretAt = QPoint(left + painter.fontMetrics().horizontalAdvance(text), y - m_scroll);
                }
                y += 14 + int(random.bounded(20));
            }
        }
        painter.fillRect(figure, QColor(230, 236, 245));
        for (int bar = 0; bar < 8; ++bar) {
            const int barHeight = 40 + int(random.bounded(220));
            painter.fillRect(figure.left() + 30 + bar * 60, figure.bottom() - barHeight, 40, barHeight,
                             QColor(60 + 20 * bar, 110, 180));
        }
        painter.restore();
        if (m_caretOn)
            painter.fillRect(caretRect(), Qt::black);
        if (!m_terminal.isEmpty())
            paintTerminal(painter);
    }

    void paintTerminal(QPainter& painter) {
        const QRect area = terminalRect();
        painter.fillRect(area.adjusted(-2, -24, 2, 2), QColor(70, 70, 76)); // frame and title bar
        painter.setPen(Qt::white);
        painter.setFont(sans(12));
        painter.drawText(area.adjusted(0, -22, 0, 0).topLeft() + QPoint(8, 15), QStringLiteral("Terminal"));
        painter.fillRect(area, QColor(24, 24, 24));
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setPixelSize(13);
        painter.setFont(mono);
        painter.setPen(QColor(215, 215, 215));
        const int visible = area.height() / 16;
        const QStringList shown = m_terminal.mid(std::max<qsizetype>(0, m_terminal.size() - visible));
        int y = area.top();
        for (const QString& text : shown) {
            y += 16;
            painter.drawText(area.left() + 4, y - 3, text);
        }
    }

    QString title() const { return QStringLiteral("Quarterly report, part %1").arg(m_page + 1); }

    QBackingStore m_store;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_pending;
    int m_page = 0;
    QString m_clock = QStringLiteral("09:00");
    bool m_caretOn = true;
    QPoint m_caretAt{300, 130};
    int m_scroll = 0;
    QStringList m_terminal;
    bool m_ready = false;
};

int runPageWindow(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    PageWindow window;
    window.showFullScreen();
    return app.exec();
}

// ---------------------------------------------------------------------------------------------
// The simulated hour

struct Arguments {
    int ticks = 1800;
    int pageEvery = 150;
    int clockEvery = 30;
    int tolerance = 4; // the engine's default duplicate tolerance
    // The busy hour is simulated over fewer ticks (nearly every frame is recognised, which takes
    // a while) and scaled to an hour like the static one.
    int busyTicks = 90;
    // The busy hour once more with every kept frame read whole.
    bool busyWhole = true;
    QString keep;
};

Arguments parse(const QStringList& list) {
    Arguments a;
    for (int i = 1; i < list.size(); ++i) {
        const QString& name = list[i];
        if (name == QLatin1String("--no-whole")) {
            a.busyWhole = false;
            continue;
        }
        if (i + 1 >= list.size())
            throw std::runtime_error("missing value after " + name.toStdString());
        const QString value = list[++i];
        bool ok = true;
        if (name == QLatin1String("--ticks"))
            a.ticks = value.toInt(&ok);
        else if (name == QLatin1String("--page-every"))
            a.pageEvery = value.toInt(&ok);
        else if (name == QLatin1String("--clock-every"))
            a.clockEvery = value.toInt(&ok);
        else if (name == QLatin1String("--tolerance"))
            a.tolerance = value.toInt(&ok);
        else if (name == QLatin1String("--busy-ticks"))
            a.busyTicks = value.toInt(&ok);
        else if (name == QLatin1String("--keep"))
            a.keep = value;
        else
            throw std::runtime_error("unknown argument " + name.toStdString());
        if (!ok)
            throw std::runtime_error("not a number after " + name.toStdString());
    }
    if (a.ticks < 1 || a.pageEvery < 1 || a.clockEvery < 1 || a.tolerance < 0 || a.busyTicks < 0)
        throw std::runtime_error("ticks, --page-every and --clock-every must be at least 1");
    return a;
}

// The page window, driven line by line over its standard input.
class PageWindowProcess {
public:
    PageWindowProcess() {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({QStringLiteral("--page-window")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("the page window did not start");
        expect("ready", 20000);
    }
    ~PageWindowProcess() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void send(const QByteArray& command) {
        m_process.write(command + '\n');
        m_process.waitForBytesWritten(5000);
        expect("ok", 10000);
    }

private:
    void expect(const char* word, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine()) {
            if (m_process.state() != QProcess::Running)
                throw std::runtime_error("the page window exited");
            if (timer.elapsed() > timeoutMs || !m_process.waitForReadyRead(int(timeoutMs - timer.elapsed())))
                throw std::runtime_error(std::string("the page window did not answer ") + word);
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (line != word)
            throw std::runtime_error("the page window answered " + line.toStdString());
    }

    QProcess m_process;
};

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct FolderSize {
    qint64 database = 0, thumbnails = 0, segments = 0, other = 0;
    qint64 total() const { return database + thumbnails + segments + other; }
};

FolderSize folderSize(const QString& root) {
    FolderSize size;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        const QString relative = QDir(root).relativeFilePath(file.filePath());
        if (relative.startsWith(QLatin1String("index.db")))
            size.database += file.size();
        else if (relative.startsWith(QLatin1String("Thumbnails/")))
            size.thumbnails += file.size();
        else if (relative.startsWith(QLatin1String("Segments/")))
            size.segments += file.size();
        else
            size.other += file.size();
    }
    return size;
}

QByteArray clockText(int tick) {
    const int minutes = 9 * 60 + int(tick * kTickSeconds) / 60;
    return QByteArray::number(minutes / 60 % 24).rightJustified(2, '0') + ':' +
           QByteArray::number(minutes % 60).rightJustified(2, '0');
}

// What one simulated hour does to the page window between two ticks.
enum class HourKind { staticScreen, busyScreen };

struct HourFigures {
    int ticks = 0, kept = 0, dropped = 0, keptByTiles = 0, pageTurns = 0, pageTurnsKept = 0, screenChanges = 0;
    int readWhole = 0, readInPart = 0, readNotAtAll = 0;
    qint64 textCharacters = 0;
    double ocrSeconds = 0, persistSeconds = 0, wallSeconds = 0, cpuSeconds = 0, childSeconds = 0, tickThread = 0;
    // CPU of the recognition calls, and of the slowest and the 95th percentile of them.
    double ocrCpuSeconds = 0, ocrCpuMax = 0, ocrCpuP95 = 0;
    // Each kept frame's recognised text, by tick.
    std::map<int, QString> texts;
    FolderSize disk;
    double hours() const { return ticks * kTickSeconds / 3600.0; }
    double cpuPerHour() const { return (cpuSeconds + childSeconds) / hours(); }
    double ocrCpuPerHour() const { return ocrCpuSeconds / hours(); }
    double keptPerHour() const { return kept / hours(); }
    double diskPerHour() const { return double(disk.total()) / 1e6 / hours(); }
    double tickMs() const { return tickThread * 1000 / ticks; }
};

// The static hour: a page turn every --page-every ticks, the clock every --clock-every, the caret
// at every tick. The busy hour adds, over the first page: a terminal printing a line every 3 s
// and the document scrolling three lines every 20 s (10 ticks).
int sendChanges(PageWindowProcess& window, HourKind kind, const Arguments& args, int tick, int& lineNumber,
                bool& pageTurn) {
    int changes = 0;
    pageTurn = kind == HourKind::staticScreen && tick > 0 && tick % args.pageEvery == 0;
    if (pageTurn) {
        window.send("page " + QByteArray::number(tick / args.pageEvery));
        ++changes;
    } else if (tick > 0 && tick % args.clockEvery == 0) {
        window.send("clock " + clockText(tick));
        ++changes;
    }
    if (kind == HourKind::busyScreen) {
        if (tick > 0 && tick % 10 == 0) {
            window.send("scroll");
            ++changes;
        }
        // Lines printed since the last tick, one every 3 s.
        const int due = int(tick * kTickSeconds / 3.0) + 1;
        for (; lineNumber < due; ++lineNumber) {
            const char* const words[] = {"pelican", "marmalade", "harbour", "lantern", "quartz", "meadow"};
            const int seconds = int(lineNumber * 3.0);
            window.send(QStringLiteral("line tick %1 00:%2:%3 %4 %5")
                            .arg(lineNumber)
                            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                            .arg(QLatin1String(words[lineNumber % 6]), QLatin1String(words[(lineNumber / 6) % 6]))
                            .toUtf8());
            ++changes;
        }
    }
    if (tick > 0) {
        window.send("caret");
        ++changes;
    }
    return changes;
}

// How the kept frames are read: each whole, or only where it changed since the kept frame before.
enum class Reading { whole, changesOnly };

// The pixels that changed between two kept frames: the boxes of groups of changed 8x8 cells.
struct ChangedPixels {
    std::vector<QImage> pieces;
};

ChangedPixels changedPixels(const QImage& before, const QImage& after) {
    ChangedPixels changed;
    if (before.size() != after.size()) {
        changed.pieces.push_back(after);
        return changed;
    }
    const QImage a = before.convertToFormat(QImage::Format_RGB32), b = after.convertToFormat(QImage::Format_RGB32);
    constexpr int cell = 8;
    const int columns = (b.width() + cell - 1) / cell, rows = (b.height() + cell - 1) / cell;
    std::vector<QRect> boxes;
    std::vector<int> group(size_t(columns) * size_t(rows), -1);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const QRect rect = QRect(column * cell, row * cell, cell, cell).intersected(b.rect());
            bool differs = false;
            for (int y = rect.top(); y <= rect.bottom() && !differs; ++y)
                differs = std::memcmp(a.constScanLine(y) + rect.left() * 4, b.constScanLine(y) + rect.left() * 4,
                                      size_t(rect.width()) * 4) != 0;
            if (!differs)
                continue;
            // Joined to a changed neighbour above or to the left (their boxes merge below).
            int joined = -1;
            for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{-1, -1}, std::pair{0, -1}, std::pair{1, -1}}) {
                const int c = column + dx, r = row + dy;
                if (c < 0 || c >= columns || r < 0)
                    continue;
                const int other = group[size_t(r) * size_t(columns) + size_t(c)];
                if (other < 0)
                    continue;
                if (joined < 0) {
                    joined = other;
                } else if (other != joined) {
                    boxes[size_t(joined)] |= boxes[size_t(other)];
                    boxes[size_t(other)] = QRect();
                    for (int& g : group)
                        if (g == other)
                            g = joined;
                }
            }
            if (joined < 0) {
                joined = int(boxes.size());
                boxes.push_back(QRect());
            }
            group[size_t(row) * size_t(columns) + size_t(column)] = joined;
            boxes[size_t(joined)] |= rect;
        }
    for (const QRect& box : boxes)
        if (!box.isEmpty())
            changed.pieces.push_back(b.copy(box));
    return changed;
}

// A kept frame's picture and window layout, as the recorded sequences of the recogniser's tests keep
// them, so that a loss found in an hour can be read again frame by frame (ocr_image --layout).
void keepFrame(const QString& folder, int tick, const CaptureSnapshot& snapshot) {
    const QString name = QDir(folder).filePath(QStringLiteral("%1").arg(tick, 3, 10, QLatin1Char('0')));
    QFile layout(name + QStringLiteral(".windows"));
    if (!QDir().mkpath(folder) || !snapshot.image.save(name + QStringLiteral(".png")) ||
        !layout.open(QIODevice::WriteOnly) || layout.write(bench::formatScreenLayout(snapshot.layout).toUtf8()) < 0)
        throw std::runtime_error("could not keep a frame in " + folder.toStdString());
}

HourFigures simulateHour(PageWindowProcess& window, HourKind kind, int ticks, const Arguments& args,
                         const QString& root, Reading reading = Reading::changesOnly,
                         std::vector<ChangedPixels>* changes = nullptr, const QString& framesFolder = {}) {
    window.send("page 0");
    HourFigures figures;
    figures.ticks = ticks;
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();

    // Opening the store and loading the recognition model happen once per start of the
    // recorder, so the hour pays for them once.
    SQLiteFrameStoreOptions options;
    options.rootPath = root;
    auto keys =
        std::make_shared<EncryptionKeyStore>(std::make_shared<testing::FakeSecretItemStore>(), QStringLiteral("bench"));
    SQLiteFrameStore store(keys, options);
    MainDisplayCapturer capturer;
    WindowContextTracker contextTracker;
    TesseractOCRRecognizer::Options recognition;
    // The figure is CPU; on a machine busy with other work a whole reading can pass the program's
    // limit, which would end the run without one.
    recognition.timeLimit = std::chrono::minutes(10);
    // The same rules either way, so that what the two hours differ by is reading only what changed.
    if (reading == Reading::whole)
        recognition.rules.readChangesOnly = false;
    TesseractOCRRecognizer recognizer(recognition);
    const TileLuminanceComparison comparison;
    std::vector<double> ocrCpu;
    QImage previousKept;

    // The tick's own work (context, screenshot, hash, tile grid, comparison) runs on this thread;
    // recognition and storing run on their workers' threads.
    const double tickThreadBefore = cpuSeconds(RUSAGE_THREAD);
    const Date start = dateFromSecondsSince1970(1'765'000'000.0);
    std::optional<FrameSignature> lastKept;
    std::optional<TileLuminanceGrid> lastKeptGrid;
    int lineNumber = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        bool pageTurn = false;
        figures.screenChanges += sendChanges(window, kind, args, tick, lineNumber, pageTurn);
        if (pageTurn)
            ++figures.pageTurns;

        const CaptureContext context = contextTracker.currentContext();
        CaptureSnapshot snapshot = capturer.capture({}, context);
        const std::optional<uint64_t> hash = averageImageHash(snapshot.image, 8);
        if (!hash)
            throw std::runtime_error("the screenshot could not be hashed");
        const FrameSignature signature{*hash};
        // As the engine decides: the signature first, then the tile grid against the last kept
        // frame's.
        TileLuminanceGrid grid = comparison.describe(snapshot.image);
        if (lastKept && signature.distance(*lastKept) <= args.tolerance) {
            if (!lastKeptGrid || !comparison.showsNewContent(*lastKeptGrid, grid)) {
                ++figures.dropped;
                continue;
            }
            ++figures.keptByTiles;
        }

        if (changes && !previousKept.isNull())
            changes->push_back(changedPixels(previousKept, snapshot.image));
        if (changes)
            previousKept = snapshot.image;
        if (!framesFolder.isEmpty())
            keepFrame(framesFolder, tick, snapshot);
        QElapsedTimer step;
        step.start();
        const double ocrCpuBefore = cpuSeconds(RUSAGE_SELF);
        OCRResult recognized = recognizer.recognize(snapshot.image, snapshot.layout);
        ocrCpu.push_back(cpuSeconds(RUSAGE_SELF) - ocrCpuBefore);
        figures.ocrSeconds += double(step.nsecsElapsed()) / 1e9;
        figures.textCharacters += recognized.text.size();
        figures.texts[tick] = recognized.text;
        switch (recognized.extent) {
        case OCRResult::Extent::whole:
            ++figures.readWhole;
            break;
        case OCRResult::Extent::inPart:
            ++figures.readInPart;
            break;
        case OCRResult::Extent::none:
            ++figures.readNotAtAll;
            break;
        }
        MemoryFrame frame;
        frame.id = QUuid::createUuid();
        frame.capturedAt = addingSeconds(start, tick * kTickSeconds);
        frame.text = std::move(recognized.text);
        frame.regions = std::move(recognized.regions);
        frame.image = std::move(snapshot.image);
        frame.signature = signature;
        frame.displayName = QStringLiteral("Main Display");
        frame.pixelSize = QSizeF(frame.image.width(), frame.image.height());
        frame.context = context;
        step.restart();
        store.persistFrame(frame);
        figures.persistSeconds += double(step.nsecsElapsed()) / 1e9;
        lastKept = signature;
        lastKeptGrid = std::move(grid);
        ++figures.kept;
        if (pageTurn)
            ++figures.pageTurnsKept;
    }
    figures.tickThread = cpuSeconds(RUSAGE_THREAD) - tickThreadBefore;
    store.shutdown();
    for (double seconds : ocrCpu)
        figures.ocrCpuSeconds += seconds;
    if (!ocrCpu.empty()) {
        std::sort(ocrCpu.begin(), ocrCpu.end());
        figures.ocrCpuMax = ocrCpu.back();
        figures.ocrCpuP95 = ocrCpu[std::min(ocrCpu.size() - 1, size_t(double(ocrCpu.size()) * 0.95))];
    }

    figures.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    figures.cpuSeconds = cpuSeconds(RUSAGE_SELF) - selfBefore;
    figures.childSeconds = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    figures.disk = folderSize(root);
    return figures;
}

void printHour(const char* name, const HourFigures& f, const Arguments& args) {
    const double mb = 1e6;
    std::printf("-- %s: simulated %.2f h, %d ticks of %.0f s, duplicate tolerance %d\n", name, f.hours(), f.ticks,
                kTickSeconds, args.tolerance);
    std::printf("frames kept      %d of %d (%d near-duplicates dropped; %d near-duplicate signatures kept because\n"
                "                 the tile grid saw new content); page turns kept %d of %d\n",
                f.kept, f.ticks, f.dropped, f.keptByTiles, f.pageTurnsKept, f.pageTurns);
    std::printf("text recognised  %lld characters in all kept frames; read whole %d, in part %d, not at all %d\n",
                qlonglong(f.textCharacters), f.readWhole, f.readInPart, f.readNotAtAll);
    std::printf("recognition CPU  %.1f s (%.0f s an hour); per kept frame %.2f s at most, %.2f s at the 95th "
                "percentile\n",
                f.ocrCpuSeconds, f.ocrCpuPerHour(), f.ocrCpuMax, f.ocrCpuP95);
    std::printf("wall time        %.1f s (recognition %.1f s, persisting %.1f s, the rest is %d screenshots,\n"
                "                 hashes, grids and context reads, plus %d repaints of the page window)\n",
                f.wallSeconds, f.ocrSeconds, f.persistSeconds, f.ticks, f.screenChanges);
    std::printf("CPU              %.1f s in this process + %.1f s in ffmpeg = %.1f s for %.2f h\n", f.cpuSeconds,
                f.childSeconds, f.cpuSeconds + f.childSeconds, f.hours());
    std::printf("CPU per hour     %.1f s (%.2f %% of one core)\n", f.cpuPerHour(), f.cpuPerHour() / 36.0);
    std::printf("CPU of the ticks %.1f s on the capture thread = %.2f ms per tick (context, screenshot, hash, grid);\n"
                "                 the rest is recognition, storing and start-up\n",
                f.tickThread, f.tickMs());
    std::printf("disk             %.2f MB: database %.2f, thumbnails %.2f, video %.2f, other %.3f\n",
                double(f.disk.total()) / mb, double(f.disk.database) / mb, double(f.disk.thumbnails) / mb,
                double(f.disk.segments) / mb, double(f.disk.other) / mb);
    std::printf("disk per hour    %.2f MB (%.0f KB per kept frame)\n", f.diskPerHour(),
                f.kept ? double(f.disk.total()) / 1024.0 / f.kept : 0.0);
}

// The share of the words (4+ letters or digits, case aside) of `reference`'s frames found in the same
// frames of `other`, each word counted as often as it occurs: how much of a whole reading the
// reading of changes kept.
double wordsFound(const HourFigures& reference, const HourFigures& other) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]{4,}"));
    qint64 wanted = 0, found = 0;
    for (const auto& [tick, text] : reference.texts) {
        const auto match = other.texts.find(tick);
        if (match == other.texts.end())
            continue;
        QHash<QString, int> available;
        for (auto it = word.globalMatch(match->second); it.hasNext();)
            ++available[it.next().captured().toCaseFolded()];
        for (auto it = word.globalMatch(text); it.hasNext();) {
            ++wanted;
            const QString w = it.next().captured().toCaseFolded();
            int& left = available[w];
            if (left > 0) {
                --left;
                ++found;
            }
        }
    }
    return wanted ? 100.0 * double(found) / double(wanted) : 100.0;
}

// CPU seconds of reading each changed area alone, as a picture of its own: what reading no more
// than what changed would cost.
double readingChangedPixels(const std::vector<ChangedPixels>& changes) {
    TesseractOCRRecognizer::Options options;
    options.rules.readChangesOnly = false;
    options.timeLimit = std::chrono::minutes(10);
    TesseractOCRRecognizer recognizer(options);
    QImage loading(64, 64, QImage::Format_RGB32); // not of one colour: a blank picture loads no model
    loading.fill(Qt::white);
    QPainter(&loading).fillRect(20, 28, 24, 3, Qt::black);
    recognizer.recognize(loading); // loads the model outside the count
    const double before = cpuSeconds(RUSAGE_SELF);
    for (const ChangedPixels& frame : changes)
        for (const QImage& piece : frame.pieces)
            recognizer.recognize(piece);
    return cpuSeconds(RUSAGE_SELF) - before;
}

int runHour(const Arguments& args) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        throw std::runtime_error("no X display: run inside scripts/test-session.sh");
    PageWindowProcess window;

    QTemporaryDir temporary;
    const QString base = args.keep.isEmpty() ? temporary.path() : QDir(args.keep).absolutePath();
    if (!args.keep.isEmpty() && QFileInfo::exists(base))
        throw std::runtime_error("--keep wants a folder that does not exist yet");

    const HourFigures quiet =
        simulateHour(window, HourKind::staticScreen, args.ticks, args, base + QStringLiteral("/static/Memory"));
    printHour("static hour", quiet, args);
    std::optional<HourFigures> busy, busyWhole;
    std::optional<double> lowerBound;
    if (args.busyTicks > 0) {
        std::vector<ChangedPixels> changes;
        busy = simulateHour(window, HourKind::busyScreen, args.busyTicks, args, base + QStringLiteral("/busy/Memory"),
                            Reading::changesOnly, &changes,
                            args.keep.isEmpty() ? QString() : base + QStringLiteral("/busy-frames"));
        printHour("busy hour (terminal line every 3 s, document scrolled every 20 s)", *busy, args);
        lowerBound = readingChangedPixels(changes) / busy->hours();
        std::printf("lower bound      %.0f CPU s an hour of recognition: each kept frame's changed pixels alone "
                    "(boxes of\n                 changed 8x8 cells against the kept frame before), read as pictures "
                    "of their own\n",
                    *lowerBound);
        if (args.busyWhole) {
            busyWhole = simulateHour(window, HourKind::busyScreen, args.busyTicks, args,
                                     base + QStringLiteral("/busy-whole/Memory"), Reading::whole);
            printHour("busy hour, every kept frame read whole", *busyWhole, args);
        }
    }
    if (!args.keep.isEmpty())
        std::printf("stores kept in   %s\n", qPrintable(base));

    if (busyWhole)
        std::printf("busy hour, CPU seconds an hour: %.0f reading every kept frame whole, %.0f reading only what "
                    "changed;\nof which recognition %.0f whole, %.0f only what changed, %.0f at the lower bound\n",
                    busyWhole->cpuPerHour(), busy->cpuPerHour(), busyWhole->ocrCpuPerHour(), busy->ocrCpuPerHour(),
                    *lowerBound);
    std::printf("\n%-34s %14s %14s\n", "per recorded hour", "static", busy ? "busy" : "");
    const auto row = [&](const char* what, double a, std::optional<double> b, const char* format) {
        char left[32], right[32] = "";
        std::snprintf(left, sizeof left, format, a);
        if (b)
            std::snprintf(right, sizeof right, format, *b);
        std::printf("%-34s %14s %14s\n", what, left, right);
    };
    const auto ofBusy = [&](double (HourFigures::*figure)() const) {
        return busy ? std::optional<double>(((*busy).*figure)()) : std::nullopt;
    };
    row("frames kept", quiet.keptPerHour(), ofBusy(&HourFigures::keptPerHour), "%.0f");
    row("CPU seconds", quiet.cpuPerHour(), ofBusy(&HourFigures::cpuPerHour), "%.1f");
    row("disk MB", quiet.diskPerHour(), ofBusy(&HourFigures::diskPerHour), "%.2f");
    row("CPU ms per tick (capture thread)", quiet.tickMs(), ofBusy(&HourFigures::tickMs), "%.2f");

    std::printf("= CPU per recorded hour, static screen (page every %d min) | %.1f | CPU s/h\n",
                int(args.pageEvery * kTickSeconds / 60), quiet.cpuPerHour());
    std::printf("= CPU per tick on the capture thread (context + screenshot + hash + grid) | %.2f | CPU ms\n",
                quiet.tickMs());
    std::printf("= wall time of the simulated hour (%d ticks back to back) | %.1f | s\n", args.ticks,
                quiet.wallSeconds);
    std::printf("= frames kept in the simulated hour | %d | of %d ticks\n", quiet.kept, args.ticks);
    std::printf("= disk per recorded hour (db + thumbnails + video) | %.2f | MB/h\n", quiet.diskPerHour());
    if (busy) {
        std::printf(
            "= CPU per recorded hour, busy screen (terminal line every 3 s, scroll every 20 s) | %.1f | CPU s/h\n",
            busy->cpuPerHour());
        std::printf("= frames kept per busy hour (%d ticks simulated, scaled) | %.0f | frames/h\n", busy->ticks,
                    busy->keptPerHour());
        std::printf("= disk per busy recorded hour (db + thumbnails + video) | %.2f | MB/h\n", busy->diskPerHour());
        std::printf("= recognition CPU per busy hour, reading only what changed | %.0f | CPU s/h\n",
                    busy->ocrCpuPerHour());
        std::printf("= recognition CPU per busy hour, lower bound (changed pixels alone) | %.0f | CPU s/h\n",
                    *lowerBound);
        if (busyWhole) {
            std::printf("= CPU per recorded hour, busy screen, every kept frame read whole | %.1f | CPU s/h\n",
                        busyWhole->cpuPerHour());
            std::printf("= recognition CPU per busy hour, every kept frame read whole | %.0f | CPU s/h\n",
                        busyWhole->ocrCpuPerHour());
        }
        std::printf("= recognition CPU per busy kept frame, 95th percentile | %.2f | CPU s (2 s between ticks)\n",
                    busy->ocrCpuP95);
        if (busyWhole) {
            std::printf("= busy hour, words of the whole readings found reading only what changed | %.1f | %%\n",
                        wordsFound(*busyWhole, *busy));
            std::printf("= busy hour, words read only what changed found in the whole readings | %.1f | %%\n",
                        wordsFound(*busy, *busyWhole));
        }
    }
    if (quiet.pageTurnsKept != quiet.pageTurns || quiet.kept != quiet.pageTurns + 1)
        std::printf("warning: expected every page turn and nothing else to be kept in the static hour\n");
    if (busy && busy->kept < busy->ticks / 2)
        std::printf("warning: expected most busy ticks, which show a new terminal line, to be kept\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], "--page-window") == 0)
        return runPageWindow(argc, argv);
    ensureSingleThreadedOpenMP(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(
        QStringLiteral("com.tovermil.Pastframe.*.debug=false\ncom.tovermil.Pastframe.*.info=false"));
    try {
        return runHour(parse(app.arguments()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_hour failed: %s\n", error.what());
        return 1;
    }
}
