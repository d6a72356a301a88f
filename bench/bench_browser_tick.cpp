// Prints what the window context costs a capture tick on the GUI thread with the real Chromium in
// front, accessibility on and the renderer's tree exposed: the tracker's currentContext() plus the
// privacy decision, which is the part of the tick that talks to the browser. Three series:
//   - same page: the window's inspection is cached until its title changes, its address is read
//     again where the inspection found it;
//   - new title every tick: a page retitles itself twice a second, so every tick asks about a title
//     not seen before and waits at most the tracker's limit for the inspection running elsewhere;
//   - new address every tick, same title: a page changes its own address twice a second, so every
//     tick finds the address changed and waits at most the tracker's limit for it to be looked for.
// Also the second reading of the window and its address after the screenshot (same page), which
// keeps a frame from carrying the address of a page the user left, or the context of a window the
// user left, while it was taken; and the same on the page that changes its address, where the
// address not known before the screenshot is asked for once more.
// Also the full inspection itself (frame lookup, private-window walk, address walks) of the first
// page, which runs off the GUI thread, and the screenshot on the capture thread with an Incognito
// window showing behind the one in front: painting over private windows, which asks the tracker's
// answers about every browser window that shows, against the screenshot that keeps them. Also the
// tick and the screenshot with the page's Save dialog in front while the Incognito window is open:
// the dialog carries no marker and is judged by the window it is transient for. Last, what
// telling which browser a window's process runs costs (a question the screenshot asks about every
// window's process): the first question about a process, and one about a process already known,
// for Chromium, for Firefox (whose profile and preferences are read too) and for a process that
// runs no browser.
//
//   bench_browser_tick [--ticks N]      (needs the test desktop: scripts/test-session.sh)
#include "capture/PrivacyFilter.h"
#include "capture/atspi/AtspiBrowserURLExtractor.h"
#include "capture/procfs/ProcBrowserProcesses.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace pastframe;

namespace {

struct Figures {
    double median;
    double p95;
    double max;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

void print(const char* what, const char* key, const Figures& f) {
    std::printf("%-52s median %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", what, f.median, f.p95, f.max);
    std::printf("= %s, median | %.2f | ms\n= %s, p95 | %.2f | ms\n", key, f.median, key, f.p95);
}

bool setAccessibility(bool enabled) {
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLatin1(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

// Waits (at most a minute and a half) for a visible window whose title begins with `title`.
QString waitForWindow(const QString& title) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 90000) {
        const QString id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("^") + title});
        if (!id.isEmpty())
            return id;
        QThread::msleep(200);
    }
    return {};
}

// A program in its own process group, ended with all its helpers.
class Program {
public:
    Program(const QString& program, const QStringList& arguments) {
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        m_process.waitForStarted(30000);
    }
    ~Program() {
        const qint64 group = m_process.processId();
        if (group > 0)
            ::kill(-pid_t(group), SIGTERM);
        if (!m_process.waitForFinished(5000) && group > 0)
            ::kill(-pid_t(group), SIGKILL);
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int ticks = 40;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("--ticks"))
            ticks = std::max(2, arguments[++i].toInt());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_browser_tick: needs an X display (run it inside scripts/test-session.sh)\n");
        return 2;
    }
    if (!setAccessibility(true)) {
        std::fprintf(stderr, "bench_browser_tick: no accessibility bus to switch on\n");
        return 2;
    }

    QTemporaryDir folder;
    QDir().mkpath(folder.filePath(QStringLiteral("www")));
    auto writePage = [&](const char* name, const QByteArray& html) {
        QFile file(folder.filePath(QStringLiteral("www/") + QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(html) == html.size();
    };
    writePage("still.html", "<html><head><title>Still Page</title></head><body><h1>A page that stays</h1>"
                            "<p>Some text.</p><input placeholder=\"a form field\"></body></html>");
    writePage("retitled.html", "<html><head><title>Retitled 0</title></head><body><h1>A page that retitles</h1>"
                               "<script>let n = 0; setInterval(() => { document.title = 'Retitled ' + (++n); }, 500);"
                               "</script></body></html>");
    writePage("hidden.html", "<html><head><title>Hidden Page</title></head><body><h1>Private words</h1></body></html>");
    writePage("fox.html", "<html><head><title>Fox Page</title></head><body><h1>A page in Firefox</h1></body></html>");
    writePage("readdressed.html",
              "<html><head><title>Readdressed Page</title></head><body><h1>A page that moves on</h1>"
              "<script>let n = 0; setInterval(() => { history.replaceState(null, '', '?n=' + (++n)); }, 500);"
              "</script></body></html>");
    const QString port = QString::number(20000 + (::getpid() % 20000));
    Program server(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("http.server"), port,
                                               QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                               QStringLiteral("--directory"), folder.filePath(QStringLiteral("www"))});
    const QString origin = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const QStringList flags = {QStringLiteral("--no-sandbox"),
                               QStringLiteral("--user-data-dir=") + folder.filePath(QStringLiteral("chromium")),
                               QStringLiteral("--no-first-run"),
                               QStringLiteral("--no-default-browser-check"),
                               QStringLiteral("--password-store=basic"),
                               QStringLiteral("--force-renderer-accessibility"),
                               QStringLiteral("--window-position=0,0"),
                               QStringLiteral("--window-size=1280,900")};
    QThread::sleep(1); // the server binds its port while the browser starts
    Program chromium(QStringLiteral("chromium"), flags + QStringList{origin + QStringLiteral("still.html")});
    const QString still = waitForWindow(QStringLiteral("Still Page"));
    if (still.isEmpty()) {
        std::fprintf(stderr, "bench_browser_tick: Chromium did not show the page\n");
        return 1;
    }
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), still});

    PrivacyFilter filter([] { return PrivacySettings{{}, true}; });
    WindowContextTracker tracker(std::make_unique<atspi::AtspiBrowserURLExtractor>(), DesktopEntryIndex({}));
    auto tick = [&] {
        QElapsedTimer timer;
        timer.start();
        const CaptureContext context = tracker.currentContext();
        const bool suppressed = filter.shouldSuppressCapture(context);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        return std::make_pair(ms, std::make_pair(context, suppressed));
    };

    // Waits for the first inspection, as the second tick would.
    std::optional<CaptureContext> first;
    for (int i = 0; i < 100 && (!first || !first->browserURL); ++i) {
        first = tick().second.first;
        QThread::msleep(100);
    }
    std::printf("Chromium %s in front: address %s, private %s\n", qUtf8Printable(first->windowTitle.value_or("?")),
                qUtf8Printable(first->browserURL.value_or(QStringLiteral("(none)"))),
                first->isPrivateBrowsing ? "yes" : "no");

    std::vector<double> cached;
    std::vector<double> confirmed;
    int confirmedWithAddress = 0;
    for (int i = 0; i < ticks; ++i) {
        const auto [ms, outcome] = tick();
        cached.push_back(ms);
        QElapsedTimer timer;
        timer.start();
        const std::optional<CaptureContext> after = tracker.confirmedAfterScreenshot(outcome.first);
        confirmed.push_back(double(timer.nsecsElapsed()) / 1e6);
        confirmedWithAddress += after && after->browserURL ? 1 : 0;
    }

    // An Incognito window behind the page, a third of it showing.
    const QString front = still;
    Program incognito(QStringLiteral("chromium"),
                      flags + QStringList{QStringLiteral("--incognito"), origin + QStringLiteral("hidden.html")});
    const QString incognitoWindow = waitForWindow(QStringLiteral("Hidden Page"));
    if (incognitoWindow.isEmpty()) {
        std::fprintf(stderr, "bench_browser_tick: Chromium did not show the Incognito window\n");
        return 1;
    }
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), incognitoWindow, QStringLiteral("640"),
             QStringLiteral("180")});
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), front});
    MainDisplayCapturer capturer(SystemClock::shared(), tracker.knownPrivateWindows(), OwnWindows::thisProgram(),
                                 nullptr, tracker.servedWindows());
    const CaptureContext frontContext = tick().second.first;
    auto screenshot = [&](bool excludePrivate) {
        QElapsedTimer timer;
        timer.start();
        capturer.capture({.excludePrivateBrowsing = excludePrivate}, frontContext);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    std::vector<double> judged;
    std::vector<double> kept;
    for (int i = 0; i < ticks; ++i) {
        judged.push_back(screenshot(true));
        kept.push_back(screenshot(false));
    }

    // The page's Save dialog in front, the Incognito window still open: a window that carries no
    // private marker of its own, judged by the window it is transient for, which costs a read of the
    // browser's other windows at each tick and each screenshot.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), front});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")});
    const QString saveDialog = waitForWindow(QStringLiteral("Save File"));
    std::vector<double> dialogTicks;
    std::vector<double> dialogScreenshots;
    int dialogSkipped = 0;
    if (!saveDialog.isEmpty()) {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), saveDialog});
        for (int i = 0; i < 100 && tick().second.second; ++i)
            QThread::msleep(100);
        for (int i = 0; i < ticks; ++i) {
            const auto [ms, outcome] = tick();
            dialogTicks.push_back(ms);
            dialogSkipped += outcome.second ? 1 : 0;
            dialogScreenshots.push_back(screenshot(true));
        }
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }

    atspi::AtspiBrowserURLExtractor extractor;
    BrowserWindow window;
    window.processID = xdotool({QStringLiteral("getwindowpid"), still}).toLongLong();
    window.windowID = still.toUInt();
    window.bundleIdentifier = QStringLiteral("Chromium");
    window.title = xdotool({QStringLiteral("getwindowname"), still});
    window.geometry = QRect(0, 0, 1280, 900);
    std::vector<double> inspections;
    for (int i = 0; i < std::min(ticks, 20); ++i) {
        QElapsedTimer timer;
        timer.start();
        extractor.inspect(window);
        inspections.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    Program retitled(QStringLiteral("chromium"), flags + QStringList{origin + QStringLiteral("retitled.html")});
    const QString retitledWindow = waitForWindow(QStringLiteral("Retitled"));
    if (retitledWindow.isEmpty()) {
        std::fprintf(stderr, "bench_browser_tick: Chromium did not show the retitling page\n");
        return 1;
    }
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), retitledWindow});
    std::vector<double> fresh;
    int skipped = 0;
    int withAddress = 0;
    for (int i = 0; i < ticks; ++i) {
        QThread::msleep(600); // a new title since the last tick
        const auto [ms, outcome] = tick();
        fresh.push_back(ms);
        skipped += outcome.second ? 1 : 0;
        withAddress += outcome.first.browserURL ? 1 : 0;
    }

    // Which browser a window's process runs: asked about every window's process at every capture;
    // the first question reads the process (for Firefox its profile and preferences too), later
    // ones only check that nothing changed.
    const QString firefoxProfile = folder.filePath(QStringLiteral("firefox"));
    QDir().mkpath(firefoxProfile);
    Program firefox(QStringLiteral("firefox-esr"),
                    {QStringLiteral("--profile"), firefoxProfile, QStringLiteral("--no-remote"),
                     origin + QStringLiteral("fox.html")});
    const QString firefoxWindow = waitForWindow(QStringLiteral("Fox Page"));
    const qint64 firefoxProcess =
        firefoxWindow.isEmpty() ? 0 : xdotool({QStringLiteral("getwindowpid"), firefoxWindow}).toLongLong();
    const auto lookups = [&](int64_t process, bool firstTime) {
        std::vector<double> us;
        std::unique_ptr<procfs::ProcBrowserProcesses> processes;
        for (int i = 0; i < (firstTime ? 20 : 1000); ++i) {
            if (firstTime || !processes)
                processes = std::make_unique<procfs::ProcBrowserProcesses>();
            QElapsedTimer timer;
            timer.start();
            processes->browserProcess(process);
            us.push_back(double(timer.nsecsElapsed()) / 1e3);
        }
        return summarise(us);
    };
    const auto printMicro = [](const char* what, const Figures& f) {
        std::printf("%-52s median %7.1f us   p95 %7.1f us   max %7.1f us\n", what, f.median, f.p95, f.max);
        std::printf("= %s, median | %.1f | us\n", what, f.median);
    };
    Program readdressed(QStringLiteral("chromium"), flags + QStringList{origin + QStringLiteral("readdressed.html")});
    const QString readdressedWindow = waitForWindow(QStringLiteral("Readdressed Page"));
    if (readdressedWindow.isEmpty()) {
        std::fprintf(stderr, "bench_browser_tick: Chromium did not show the readdressing page\n");
        return 1;
    }
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), readdressedWindow});
    // Its first inspection, as the first tick would have it.
    for (int i = 0; i < 100 && tick().second.second; ++i)
        QThread::msleep(100);
    std::vector<double> moved;
    int movedWithAddress = 0;
    std::vector<double> askedAgain;
    int askedAgainWithAddress = 0;
    for (int i = 0; i < ticks; ++i) {
        QThread::msleep(600); // a new address since the last tick
        const auto [ms, outcome] = tick();
        moved.push_back(ms);
        movedWithAddress += outcome.first.browserURL ? 1 : 0;
        QElapsedTimer timer;
        timer.start();
        const std::optional<CaptureContext> after = tracker.confirmedAfterScreenshot(outcome.first);
        askedAgain.push_back(double(timer.nsecsElapsed()) / 1e6);
        askedAgainWithAddress += after && after->browserURL ? 1 : 0;
    }

    std::printf("last inspection of \"%s\": %s\n", qUtf8Printable(window.title.value_or(QString())),
                atspi::describe(extractor.lastOutcome()));
    std::printf("\n%d ticks per series\n", ticks);
    print("tick context, Chromium in front, same page", "browser tick context (cached)", summarise(cached));
    print("tick context, Chromium in front, new title each tick", "browser tick context (new title)", summarise(fresh));
    std::printf("  ticks left out as possibly private: %d of %d; ticks with the new page's address: %d\n", skipped,
                ticks, withAddress);
    print("tick context, Chromium in front, new address each tick", "browser tick context (new address)",
          summarise(moved));
    std::printf("  ticks with an address: %d of %d\n", movedWithAddress, ticks);
    print("the same, read again after the screenshot", "browser address after the screenshot (new address)",
          summarise(askedAgain));
    std::printf("  with an address then: %d of %d\n", askedAgainWithAddress, ticks);
    print("address read again after the screenshot, same page", "browser address after the screenshot",
          summarise(confirmed));
    std::printf("  kept: %d of %d\n", confirmedWithAddress, ticks);
    print("full inspection off the GUI thread", "browser inspection (off the GUI thread)", summarise(inspections));
    print("screenshot, private windows painted over", "screenshot with private windows judged", summarise(judged));
    print("screenshot, private windows kept", "screenshot without judging windows", summarise(kept));
    if (!dialogTicks.empty()) {
        print("tick context, the page's Save dialog in front", "browser tick context (dialog)", summarise(dialogTicks));
        std::printf("  ticks left out as possibly private: %d of %d\n", dialogSkipped, ticks);
        print("screenshot, the Save dialog judged by its browser's windows", "screenshot with a dialog judged",
              summarise(dialogScreenshots));
    } else {
        std::printf("Chromium did not show its Save dialog: no figures for it\n");
    }
    printMicro("process's browser, Chromium, first question", lookups(window.processID, true));
    printMicro("process's browser, Chromium, known", lookups(window.processID, false));
    printMicro("process's browser, no browser, known", lookups(::getpid(), false));
    if (firefoxProcess > 0) {
        printMicro("process's browser, Firefox, first question", lookups(firefoxProcess, true));
        printMicro("process's browser, Firefox, known", lookups(firefoxProcess, false));
    } else {
        std::printf("Firefox did not show its window: no figures for it\n");
    }
    return 0;
}
