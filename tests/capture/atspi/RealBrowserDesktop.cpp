#include "tests/capture/atspi/RealBrowserDesktop.h"

#include "capture/DirectionMarks.h"
#include "capture/TileLuminanceComparison.h"
#include "capture/atspi/AtspiBrowserURLExtractor.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pastframe::testing::realbrowsers {

bool run(const QString& program, const QStringList& arguments, QByteArray* output, int limitMs) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::optional<bool> accessibilityEnabled() {
    QDBusMessage get =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool setAccessibilityEnabled(bool enabled) {
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

Program::Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
}

Program::~Program() {
    stop();
}

bool Program::started() {
    return m_process.waitForStarted(kStartMs);
}

bool Program::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

qint64 Program::processId() const {
    return m_process.processId();
}

void Program::stop() {
    const qint64 group = m_process.processId();
    if (group > 0)
        ::kill(-pid_t(group), SIGTERM);
    if (!m_process.waitForFinished(5000) && group > 0)
        ::kill(-pid_t(group), SIGKILL);
    m_process.waitForFinished(5000);
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL); // helpers that outlived the browser
}

std::optional<QString> waitForWindow(const QString& title, int limitMs) {
    std::optional<QString> found;
    pumpUntil(
        [&] {
            QByteArray ids;
            if (!run(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                      QStringLiteral(".")},
                     &ids))
                return false;
            for (const QString& id : QString::fromLatin1(ids).split(u'\n', Qt::SkipEmptyParts)) {
                QByteArray name;
                if (run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}, &name) &&
                    withoutDirectionMarks(QString::fromUtf8(name)).startsWith(title)) {
                    found = id;
                    return true;
                }
            }
            return false;
        },
        limitMs);
    return found;
}

bool placeAndActivate(const QString& window, const QRect& area) {
    const QString x = QString::number(area.x()), y = QString::number(area.y());
    const QString w = QString::number(area.width()), h = QString::number(area.height());
    return run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"), window, w, h}) &&
           run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, x, y}) &&
           run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
}

bool move(const QString& window, QPoint to) {
    return run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                                           QString::number(to.x()), QString::number(to.y())});
}

bool activate(const QString& window) {
    return run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
}

bool writeFirefoxProfile(const QString& profile, const QString& extraPreferences) {
    QDir().mkpath(profile);
    QFile prefs(profile + QStringLiteral("/user.js"));
    if (!prefs.open(QIODevice::WriteOnly))
        return false;
    prefs.write("user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
                "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                "user_pref(\"app.update.auto\", false);\n"
                // Completing an address from history runs behind the keys typed: on a loaded machine
                // Enter could take the completion rather than what was typed.
                "user_pref(\"browser.urlbar.autoFill\", false);\n");
    prefs.write(extraPreferences.toUtf8());
    return prefs.error() == QFileDevice::NoError;
}

QStringList firefoxFlagsFor(const QString& profile, QSize windowSize) {
    return {QStringLiteral("--profile"), profile,
            QStringLiteral("--width"),   QString::number(windowSize.width()),
            QStringLiteral("--height"),  QString::number(windowSize.height())};
}

QStringList chromiumFlagsFor(const QString& profile, QSize windowSize) {
    return {QStringLiteral("--no-sandbox"),
            QStringLiteral("--user-data-dir=") + profile,
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--password-store=basic"),
            QStringLiteral("--force-renderer-accessibility"),
            QStringLiteral("--window-position=0,0"),
            QStringLiteral("--window-size=%1,%2").arg(windowSize.width()).arg(windowSize.height())};
}

std::string describe(const QList<MemoryFrame>& frames) {
    std::string text;
    for (const MemoryFrame& frame : frames)
        text += "[" + frame.context.appBundleIdentifier.value_or(QStringLiteral("-")).toStdString() + " | " +
                frame.context.windowTitle.value_or(QStringLiteral("-")).toStdString() + " | " +
                frame.context.browserURL.value_or(QStringLiteral("-")).toStdString() + " | " +
                frame.text.left(80).simplified().toStdString() + "] ";
    return text;
}

int pixelsOf(const MemoryFrame& frame, QRgb colour) {
    const auto near = [colour](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(colour)) < 24 && std::abs(qGreen(pixel) - qGreen(colour)) < 24 &&
               std::abs(qBlue(pixel) - qBlue(colour)) < 24;
    };
    const QImage image = frame.image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2)
            count += near(line[x]) ? 1 : 0;
    }
    return count;
}

bool PageServer::start(const QString& folder) {
    const std::optional<int> port = freePort();
    if (!port) {
        m_failure = "no free port on 127.0.0.1";
        return false;
    }
    m_origin = QStringLiteral("http://127.0.0.1:%1/").arg(*port);
    m_server = std::make_unique<Program>(
        QStringLiteral("python3"),
        QStringList{QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(*port),
                    QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), folder});
    if (!m_server->started()) {
        m_failure = "python3 -m http.server did not start";
        return false;
    }
    if (!pumpUntil([&] { return accepts(*port); }, kStartMs)) {
        m_failure = "the page server did not listen";
        return false;
    }
    return true;
}

// A port nobody listens on now (the kernel's pick for port 0).
std::optional<int> PageServer::freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    std::optional<int> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool PageServer::accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

namespace {

RealCaptureRecorder::Parts browserRecorderParts() {
    BrowserInspectionCache::Options inspection;
    inspection.waitLimit = std::chrono::seconds(20);
    return {.recognizer = std::make_unique<TesseractOCRRecognizer>(),
            .lockScreenMonitor = std::make_unique<FakeLockScreenMonitor>(),
            .tracker = std::make_unique<WindowContextTracker>(std::make_unique<atspi::AtspiBrowserURLExtractor>(),
                                                              DesktopEntryIndex({}), inspection),
            .ownWindows = OwnWindows::thisProgram(),
            .settleLimitMs = kTickMs};
}

RealCaptureRecorder::Parts programRecorderParts(std::unique_ptr<BrowserURLExtractor> extractor) {
    return {.recognizer = std::make_unique<TesseractOCRRecognizer>(),
            .lockScreenMonitor = std::make_unique<FakeLockScreenMonitor>(),
            .tracker = std::make_unique<WindowContextTracker>(std::move(extractor), DesktopEntryIndex({})),
            .ownWindows = OwnWindows::thisProgram(),
            .settleLimitMs = kTickMs,
            .frameChangeComparison = std::make_shared<TileLuminanceComparison>()};
}

} // namespace

BrowserRecorder::BrowserRecorder() : RealCaptureRecorder(browserRecorderParts()) {}

BrowserRecorder::BrowserRecorder(std::unique_ptr<BrowserURLExtractor> extractor)
    : RealCaptureRecorder(programRecorderParts(std::move(extractor))) {}

std::optional<std::string> missingComponent() {
    if (qEnvironmentVariableIsEmpty("PASTFRAME_TEST_SESSION") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return "runs only inside scripts/test-session.sh: it puts browser windows on the session's screen";
    for (const char* program : {"chromium", "firefox-esr", "python3", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return std::string(program) + " is not installed (scripts/setup.sh installs it)";
    if (!accessibilityEnabled())
        return "the session has no accessibility bus (org.a11y.Bus)";
    return std::nullopt;
}

} // namespace pastframe::testing::realbrowsers
