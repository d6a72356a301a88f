// Start-up of the real program over a year of history (bench_search's store: 1,000,000 frames and
// 300,000 audio chunks, 10 GB), with the file caches dropped before every start when this process
// may do so (root). Per start: the time from the program's start until its tray icon is embedded in
// the tray (seen on the X server), until it has loaded the recent history (its log line) and until
// it has stored its first new frame (its log line); then it is quit with SIGTERM, as a logout does,
// and the time until it has ended is taken too.
//
// The first start follows a stop without a note of a clean close (a crash, or a history written by
// another program): the store checks every page before anything is written. The later starts each
// follow the clean quit of the one before. Runs inside scripts/test-session.sh (X server, session
// bus, keyring): the history's key is put into the session's keyring under the program's account.
//
// With --retention-copy DIR, one more start runs on a copy of the history made in DIR (and removed
// afterwards) with the default retention of three months, under which the whole year has aged
// out: the first frame is timed while retention removes the history batch by batch, the program
// records on for a minute in front of a terminal whose text changes every second (xterm), and the
// quit is timed with the removal still going on.
//   bench_startup [--store DIR (default build/bench/search-store, made by bench_search when missing)]
//                 [--program PATH (default build/app/pastframe)] [--runs N later starts, default 3]
//                 [--label TEXT (default 1M)] [--limit seconds to wait for each step, default 300]
//                 [--retention-copy DIR]
#include "bench/UserSettingsFile.h"
#include "engine/base/AppInfo.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/StoreCloseRecord.h"
#include "storage/secret/SecretServiceItemStore.h"
#include "tests/storage/FixedKeyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>
#include <xcb/xcb.h>

using namespace pastframe;

namespace {

// Whether a window of the program sits embedded in another window than the root (the tray host
// took the icon in) and is viewable.
bool trayIconEmbedded(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        const xcb_window_t child = children[i];
        if (window != root) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, child, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
            const bool ours = property && xcb_get_property_value_length(property) > 0 &&
                              QByteArray(static_cast<const char*>(xcb_get_property_value(property)),
                                         xcb_get_property_value_length(property))
                                  .startsWith("pastframe");
            free(property);
            if (ours) {
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, child), nullptr);
                found = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                free(attributes);
                if (found)
                    break;
            }
        }
        found = trayIconEmbedded(connection, child, root);
    }
    free(tree);
    return found;
}

// How long a quit may take before the program is killed and its quit counted as never done.
constexpr double kQuitLimitSeconds = 180;

bool dropCaches() {
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

struct Start {
    std::optional<double> tray, historyLoaded, firstFrame, quit;
    bool cleanExit = false;
    int framesStored = 0;
    QString lastLines;
};

QString shown(const std::optional<double>& ms) {
    return ms ? QString::number(*ms, 'f', 0) : QStringLiteral("never");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

class Home {
public:
    // Without `retention`, the period is the program's default.
    Home(const QString& storeRoot, std::optional<OstrelRetentionPeriod> retention) {
        m_settingsFailure = bench::writeSettingsOfASetUpUser(
            m_folder.path() + QStringLiteral("/.config/com.tovermil.Pastframe/com.tovermil.Pastframe.json"), retention);
        const QString data = m_folder.path() + QStringLiteral("/.local/share/com.tovermil.Pastframe");
        QDir().mkpath(data);
        QFile::link(storeRoot, data + QStringLiteral("/Memory"));
        QDir().mkpath(m_folder.path() + QStringLiteral("/run"));
        QFile::setPermissions(m_folder.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString home = m_folder.path();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        return environment;
    }
    // What kept the settings file from being written as a user's program writes it, if anything.
    const std::optional<QString>& settingsFailure() const { return m_settingsFailure; }

private:
    QTemporaryDir m_folder;
    std::optional<QString> m_settingsFailure;
};

// `recordFor`: seconds the program records on after its first frame before it is quit.
Start startOnce(const QString& program, const Home& home, xcb_connection_t* x, xcb_window_t root, double limitSeconds,
                double recordFor = 0) {
    Start start;
    QProcess process;
    process.setProcessEnvironment(home.environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    const QRegularExpression loaded(QStringLiteral("Loaded \\d+ frames from local history"));
    const auto elapsedMs = [&] { return double(clock.nsecsElapsed()) / 1e6; };
    while (clock.elapsed() < limitSeconds * 1000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(15);
        const QByteArray fresh = process.readAll();
        log += fresh;
        if (!start.tray && trayIconEmbedded(x, root, root))
            start.tray = elapsedMs();
        if (fresh.isEmpty())
            continue;
        if (!start.historyLoaded && loaded.match(QString::fromUtf8(log)).hasMatch())
            start.historyLoaded = elapsedMs();
        if (!start.firstFrame && log.contains("Stored a frame"))
            start.firstFrame = elapsedMs();
        if (start.tray && start.historyLoaded && start.firstFrame)
            break;
    }
    if (start.firstFrame && recordFor > 0) {
        QElapsedTimer recording;
        recording.start();
        while (recording.elapsed() < recordFor * 1000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            log += process.readAll();
        }
    }
    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    if (process.waitForFinished(int(kQuitLimitSeconds * 1000))) {
        start.quit = double(quitting.nsecsElapsed()) / 1e6;
        start.cleanExit = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    } else {
        process.kill();
        process.waitForFinished(10'000);
    }
    log += process.readAll();
    start.framesStored = int(log.count("Stored a frame"));
    const QList<QByteArray> lines = log.trimmed().split('\n');
    start.lastLines = QString::fromUtf8(lines.mid(std::max<qsizetype>(0, lines.size() - 6)).join('\n'));
    return start;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString store = QCoreApplication::applicationDirPath() + QStringLiteral("/search-store");
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../app/pastframe");
    QString label = QStringLiteral("1M");
    QString retentionCopy;
    int runs = 3;
    double limit = 300;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--store"))
            store = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--program"))
            program = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--runs"))
            runs = arguments[i + 1].toInt();
        else if (arguments[i] == QStringLiteral("--label"))
            label = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--limit"))
            limit = arguments[i + 1].toDouble();
        else if (arguments[i] == QStringLiteral("--retention-copy"))
            retentionCopy = arguments[i + 1];
    }
    const QString root = QDir(store).absoluteFilePath(QStringLiteral("Memory"));
    if (!QFileInfo::exists(root + QStringLiteral("/index.db"))) {
        const QString maker = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_search");
        std::printf("making the history with %s (once)\n", qPrintable(maker));
        std::fflush(stdout);
        if (QProcess::execute(maker, {QStringLiteral("--store"), store, QStringLiteral("--make-only")}) != 0) {
            std::fprintf(stderr, "bench_startup: could not make the history\n");
            return 2;
        }
    }
    int screen = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "bench_startup: needs the X server of scripts/test-session.sh\n");
        return 2;
    }
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

    // The program finds the history's key in the session's keyring, under its own account.
    EncryptionKeyStore keys(std::make_shared<SecretServiceItemStore>(), AppInfo::bundleIdentifier());
    const QByteArray key = testing::FixedKeyStore().loadOrCreateDatabaseKey();
    try {
        if (keys.writeItem({QStringLiteral("BENCH-HISTORY-KEY"), key}, keys.databaseAccount()).key != key) {
            std::fprintf(stderr, "bench_startup: the session's keyring holds another key for the history\n");
            return 2;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_startup: the session's keyring cannot be used: %s\n", error.what());
        return 2;
    }

    std::printf("history: %s (%.1f GB database)\nprogram: %s\n", qPrintable(root),
                QFileInfo(root + QStringLiteral("/index.db")).size() / 1e9, qPrintable(program));
    std::printf("\n%-44s %10s %10s %12s %10s %10s\n", "start (ms after the program starts)", "tray", "history",
                "first frame", "quit", "exit");
    std::vector<double> tray, history, frame, quit;
    bool everyExitClean = true;
    // Each step of a start that never came: a figure that cannot be measured fails the run, so
    // that a change that keeps the program from recording here is not taken for a slow start.
    QStringList missed;
    const auto noteMissed = [&](const QString& start, const Start& result) {
        const std::tuple<const char*, const std::optional<double>&, double> steps[] = {
            {"the tray icon", result.tray, limit},
            {"the history loaded", result.historyLoaded, limit},
            {"the first frame", result.firstFrame, limit},
            {"the end after SIGTERM", result.quit, kQuitLimitSeconds}};
        for (const auto& [step, value, waited] : steps)
            if (!value)
                missed << QStringLiteral("%1: %2 never came (waited %3 s)")
                              .arg(start, QString::fromLatin1(step))
                              .arg(waited);
    };
    const auto settingsWritten = [](const Home& home) {
        if (home.settingsFailure())
            std::fprintf(stderr, "bench_startup: the settings file could not be written as the program writes it: %s\n",
                         qPrintable(*home.settingsFailure()));
        return !home.settingsFailure();
    };
    constexpr double kNever = std::numeric_limits<double>::infinity();
    for (int run = 0; run <= runs; ++run) {
        // The first start finds no note of a clean close, as after a crash.
        if (run == 0)
            QFile::remove(root + QLatin1Char('/') + StoreCloseRecord::kFileName);
        const bool dropped = dropCaches();
        Home home(root, OstrelRetentionPeriod::forever);
        if (!settingsWritten(home))
            return 2;
        const Start start = startOnce(program, home, x, rootWindow, limit);
        const QString name = run == 0 ? QStringLiteral("after a crash (every page checked first)")
                                      : QStringLiteral("after a clean quit, #%1").arg(run);
        std::printf("%-44s %10s %10s %12s %10s %10s%s\n", qPrintable(name), qPrintable(shown(start.tray)),
                    qPrintable(shown(start.historyLoaded)), qPrintable(shown(start.firstFrame)),
                    qPrintable(shown(start.quit)), start.cleanExit ? "clean" : "NOT CLEAN",
                    dropped ? "" : "  (caches not dropped: needs root)");
        std::fflush(stdout);
        everyExitClean = everyExitClean && start.cleanExit;
        noteMissed(QStringLiteral("the start ") + name, start);
        if (!start.tray || !start.historyLoaded || !start.firstFrame || !start.quit)
            std::printf("    last lines of its log:\n%s\n", qPrintable(start.lastLines));
        if (run == 0) {
            std::printf("= start to first frame %s after a crash (caches dropped) | %s | ms\n", qPrintable(label),
                        qPrintable(shown(start.firstFrame)));
            continue;
        }
        tray.push_back(start.tray.value_or(kNever));
        history.push_back(start.historyLoaded.value_or(kNever));
        frame.push_back(start.firstFrame.value_or(kNever));
        quit.push_back(start.quit.value_or(kNever));
    }
    const auto figure = [&](const char* what, const std::vector<double>& values) {
        const double value = median(values);
        std::printf("= %s %s | %s | ms\n", what, qPrintable(label),
                    qPrintable(shown(std::isinf(value) ? std::nullopt : std::optional<double>(value))));
    };
    std::printf("\nmedians of the %d starts after a clean quit:\n", runs);
    figure("start to tray", tray);
    figure("start to history loaded", history);
    figure("start to first frame", frame);
    figure("quit while running", quit);

    if (!retentionCopy.isEmpty()) {
        QDir(retentionCopy).removeRecursively();
        QDir().mkpath(retentionCopy);
        std::printf("\ncopying the history to %s\n", qPrintable(retentionCopy));
        std::fflush(stdout);
        const QString copy = retentionCopy + QStringLiteral("/Memory");
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), root, copy}) != 0) {
            std::fprintf(stderr, "bench_startup: could not copy the history\n");
            return 2;
        }
        // The copy is the history as the last clean quit left it; only its inode differs.
        if (QFile::exists(root + QLatin1Char('/') + StoreCloseRecord::kFileName))
            StoreCloseRecord(copy, copy + QStringLiteral("/index.db")).write();
        dropCaches();
        Home home(copy, std::nullopt);
        if (!settingsWritten(home))
            return 2;
        // A screen that changes every second, so that every tick has a frame to store.
        QProcess changingScreen;
        changingScreen.start(QStringLiteral("xterm"),
                             {QStringLiteral("-geometry"), QStringLiteral("150x50+0+0"), QStringLiteral("-e"),
                              QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("while :; do date +%T.%N; ls -l /usr/bin | shuf -n 45; sleep 1; done")});
        constexpr double kRecordFor = 60;
        const Start start = startOnce(program, home, x, rootWindow, limit, kRecordFor);
        changingScreen.kill();
        changingScreen.waitForFinished(5000);
        std::printf("default retention (3 months), the whole year aged out: tray %s ms, first frame %s ms, "
                    "%d frames stored in all, quit %s ms (%s)\n",
                    qPrintable(shown(start.tray)), qPrintable(shown(start.firstFrame)), start.framesStored,
                    qPrintable(shown(start.quit)), start.cleanExit ? "clean" : "NOT CLEAN");
        std::printf("    last lines of its log:\n%s\n", qPrintable(start.lastLines));
        std::printf("= start to first frame %s while retention removes the aged-out history | %s | ms\n",
                    qPrintable(label), qPrintable(shown(start.firstFrame)));
        std::printf("= frames stored in the first minute of retention's catch-up %s | %d | frames\n", qPrintable(label),
                    start.firstFrame ? start.framesStored : 0);
        std::printf("= quit while retention catches up %s | %s | ms\n", qPrintable(label),
                    qPrintable(shown(start.quit)));
        everyExitClean = everyExitClean && start.cleanExit;
        noteMissed(QStringLiteral("the start while retention catches up"), start);
        QDir(retentionCopy).removeRecursively();
    }
    xcb_disconnect(x);
    for (const QString& step : missed)
        std::printf("bench_startup FAILED: %s; the last lines of its log are above\n", qPrintable(step));
    if (!everyExitClean)
        std::printf("bench_startup FAILED: a start did not end cleanly after SIGTERM\n");
    return everyExitClean && missed.isEmpty() ? 0 : 1;
}
