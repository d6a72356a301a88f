#pragma once

#include "engine/MemoryFrame.h"
#include "tests/capture/x11/RealCaptureRecorder.h"

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

// What the tests that run the real Chromium and Firefox ESR on the test desktop share: the
// programs in process groups of their own, their windows found and placed with xdotool, the
// session's accessibility switch, and a page server on 127.0.0.1.
namespace pastframe::testing::realbrowsers {

// How long a browser may take to start, or to show a window; how long one capture tick may take.
constexpr int kStartMs = 90'000;
constexpr int kTickMs = 120'000;

// Runs a program to its end (at most `limitMs`); whether it ended well. Its standard output goes to
// `output` when given.
bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr, int limitMs = 20'000);

// The session's accessibility switch, org.a11y.Status.IsEnabled; nullopt without an accessibility bus.
std::optional<bool> accessibilityEnabled();
bool setAccessibilityEnabled(bool enabled);

// A program in a process group of its own, so that its helpers (renderers, content processes) end
// with it.
class Program {
public:
    Program(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started();
    bool isRunning() const;
    qint64 processId() const;
    void stop();

private:
    QProcess m_process;
};

// The visible window whose title begins with `title` (marks of the writing direction aside), waited
// for. Titles are read as the window manager shows them (_NET_WM_NAME): a browser may keep only its
// own name in the legacy WM_NAME, which is all `xdotool search --name` looks at (Firefox ESR 140
// does this).
std::optional<QString> waitForWindow(const QString& title, int limitMs = kStartMs);

// Gives the window this place and size, and activates it.
bool placeAndActivate(const QString& window, const QRect& area);
bool move(const QString& window, QPoint to);
bool activate(const QString& window);

// A Firefox profile that opens no first-run pages and asks nothing; `extraPreferences` are more
// lines of user.js.
bool writeFirefoxProfile(const QString& profile, const QString& extraPreferences = {});
QStringList firefoxFlagsFor(const QString& profile, QSize windowSize = {1280, 900});
// Chromium with its own profile folder, its page accessibility on, asking nothing.
QStringList chromiumFlagsFor(const QString& profile, QSize windowSize = {1280, 900});

// The stored frames in one line each: class, title, address and the start of the text.
std::string describe(const QList<MemoryFrame>& frames);

// How many pixels of about this colour the frame shows, every other pixel counted: a page painted in a
// colour that appears nowhere else gives itself away.
int pixelsOf(const MemoryFrame& frame, QRgb colour);

// python3 -m http.server on a free port of 127.0.0.1, serving one folder.
class PageServer {
public:
    // Empty when it could not be started; `failure` says why.
    bool start(const QString& folder);
    QString origin() const { return m_origin; }
    const std::string& failure() const { return m_failure; }

private:
    static std::optional<int> freePort();
    static bool accepts(int port);

    std::unique_ptr<Program> m_server;
    QString m_origin;
    std::string m_failure;
};

// The engine over the real services that decide what a browser window gives: window context,
// accessibility walk, privacy filter, screenshot and text recognition. The store is in memory.
// Each tick waits for the inspections it needs instead of skipping a window for them; how long a
// tick waits in the program is the benchmark's business.
struct BrowserRecorder : RealCaptureRecorder {
    BrowserRecorder();
    // The engine as the program puts it together: a tick waits for the browser no longer than the
    // program's does (the inspection runs on meanwhile), and near-duplicates get the finer look.
    // `extractor` reads the browser windows.
    explicit BrowserRecorder(std::unique_ptr<BrowserURLExtractor> extractor);
};

// What the real-browser tests need that may be missing; nullopt when everything is there.
std::optional<std::string> missingComponent();

} // namespace pastframe::testing::realbrowsers
