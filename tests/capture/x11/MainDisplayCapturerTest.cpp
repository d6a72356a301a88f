#include "capture/x11/MainDisplayCapturer.h"
#include "TestWindows.h"
#include "capture/PrivacyFilter.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "capture/x11/WindowContextTracker.h"
#include "capture/x11/XcbConnection.h"
#include "engine/OstrelSettings.h"
#include "engine/base/AppInfo.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace pastframe;
using pastframe::testing::TestDisplay;
using pastframe::testing::TestProgram;
using pastframe::testing::TestWindow;

namespace {

// The windows these tests make stand for other applications', although this process makes them, and
// a capture asked to leave nothing out shows the screen as it is.
const OwnWindows kNoOwnWindows{};

class MainDisplayCapturerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString why;
        m_display = TestDisplay::open(&why);
        if (!m_display)
            GTEST_SKIP() << why.toStdString();
        m_rect = m_capturer.mainDisplay().rect;
    }

    // The pixel of the screenshot at a root-window position.
    QRgb at(const QImage& image, QPoint root) const { return image.pixel(root - m_rect.topLeft()) & 0xffffff; }
    static QRgb rgb(QColor colour) { return colour.rgb() & 0xffffff; }
    // The share of a 21x21 box around a root-window position that has the colour: a precondition
    // about what the screen shows, which a pointer or a stray repaint at one pixel must not upset.
    double share(const QImage& image, QPoint root, QColor colour) const {
        int same = 0;
        for (int dy = -10; dy <= 10; ++dy)
            for (int dx = -10; dx <= 10; ++dx)
                same += at(image, root + QPoint(dx, dy)) == rgb(colour) ? 1 : 0;
        return same / 441.0;
    }

    // Another program showing windows, as another application does.
    static std::unique_ptr<TestProgram> startProgram() {
        QString why;
        std::unique_ptr<TestProgram> program = TestProgram::start(QStringLiteral(TEST_PROGRAM_PATH), &why);
        EXPECT_TRUE(program) << why.toStdString();
        return program;
    }

    std::unique_ptr<TestDisplay> m_display;
    pastframe::testing::ManualClock m_clock;
    MainDisplayCapturer m_capturer{m_clock, nullptr, kNoOwnWindows};
    QRect m_rect;
};

const QColor kRed(220, 30, 40), kGreen(20, 200, 60), kBlue(30, 60, 230), kYellow(240, 220, 20);
const QColor kSecret(200, 0, 200), kCover(0, 200, 200);
// The excluded application's windows name a process of their own, as another program's would: the
// other windows, which name this process, do not belong to it. Nothing runs under this number.
constexpr uint32_t kSecretProcess = 0x7ffff010;

} // namespace

TEST_F(MainDisplayCapturerTest, AWindowsPatternAppearsWhereTheWindowIs) {
    TestWindow window(*m_display, {QRect(240, 180, 320, 200), kRed, QStringLiteral("PastframePattern"),
                                   QStringLiteral("Pattern"), std::nullopt});
    window.addPatch(QRect(160, 0, 160, 100), kGreen);
    window.addPatch(QRect(0, 100, 160, 100), kBlue);
    window.addPatch(QRect(160, 100, 160, 100), kYellow);
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    const QRect client = window.clientRect();

    CaptureContext context;
    context.windowTitle = QStringLiteral("kept as given");
    const CaptureSnapshot snapshot = m_capturer.capture({}, context);
    ASSERT_EQ(snapshot.image.size(), m_rect.size());
    EXPECT_EQ(snapshot.capturedAt, m_clock.now());
    EXPECT_EQ(snapshot.context, context);
    EXPECT_NE(snapshot.displayID, 0u);
    EXPECT_EQ(snapshot.displayID, m_capturer.mainDisplay().displayID);

    EXPECT_EQ(at(snapshot.image, client.topLeft() + QPoint(80, 50)), rgb(kRed));
    EXPECT_EQ(at(snapshot.image, client.topLeft() + QPoint(240, 50)), rgb(kGreen));
    EXPECT_EQ(at(snapshot.image, client.topLeft() + QPoint(80, 150)), rgb(kBlue));
    EXPECT_EQ(at(snapshot.image, client.topLeft() + QPoint(240, 150)), rgb(kYellow));
    // The corners sit exactly on the window's edges.
    EXPECT_EQ(at(snapshot.image, client.topLeft()), rgb(kRed));
    EXPECT_EQ(at(snapshot.image, client.bottomRight()), rgb(kYellow));
    EXPECT_NE(at(snapshot.image, client.bottomRight() + QPoint(1, 1)), rgb(kYellow));
}

TEST_F(MainDisplayCapturerTest, AnExcludedWindowIsBlackWhereVisibleAndTheCoveringWindowStays) {
    TestWindow secret(*m_display, {QRect(120, 140, 400, 300), kSecret, QStringLiteral("PastframeSecret"),
                                   QStringLiteral("Secret"), std::nullopt, true, kSecretProcess});
    ASSERT_TRUE(secret.show());
    TestWindow cover(*m_display, {QRect(360, 320, 400, 300), kCover, QStringLiteral("PastframeCover"),
                                  QStringLiteral("Cover"), std::nullopt});
    ASSERT_TRUE(cover.show());
    ASSERT_TRUE(cover.activate());
    const QRect secretClient = secret.clientRect();
    const QRect secretFrame = secret.frameRect();
    const QRect coverClient = cover.clientRect();
    const QRect coverFrame = cover.frameRect();
    ASSERT_TRUE(coverFrame.intersects(secretClient)) << "the windows must overlap for this test";

    const QPoint secretOnly = secretClient.topLeft() + QPoint(20, 20);
    const QPoint overlap = coverClient.topLeft() + QPoint(10, 10);
    ASSERT_TRUE(secretClient.contains(overlap));
    const QPoint coverOnly = coverClient.bottomRight() - QPoint(10, 10);
    ASSERT_FALSE(secretFrame.contains(coverOnly));

    const QImage plain = m_capturer.capture({}, CaptureContext::empty()).image;
    EXPECT_EQ(at(plain, secretOnly), rgb(kSecret));
    EXPECT_EQ(at(plain, overlap), rgb(kCover));

    const QImage filtered =
        m_capturer.capture({.excludedBundleIdentifiers = {QStringLiteral("PastframeSecret")}}, CaptureContext::empty())
            .image;
    EXPECT_EQ(at(filtered, secretOnly), 0u);
    EXPECT_EQ(at(filtered, secretClient.bottomLeft() + QPoint(5, -5)), 0u);
    EXPECT_EQ(at(filtered, overlap), rgb(kCover));
    EXPECT_EQ(at(filtered, coverOnly), rgb(kCover));
    // The frame's decorations go with the window: its title names what is on it.
    if (secretFrame.top() < secretClient.top()) {
        EXPECT_EQ(at(filtered, QPoint(secretClient.left() + 30, secretFrame.top() + 2)), 0u);
    }
    // Nothing but the excluded window's visible area turned black.
    int black = 0;
    for (int y = 0; y < filtered.height(); ++y)
        for (int x = 0; x < filtered.width(); ++x)
            if ((filtered.pixel(x, y) & 0xffffff) == 0 && (plain.pixel(x, y) & 0xffffff) != 0)
                ++black;
    const QRegion expected = QRegion(secretFrame).subtracted(coverFrame).intersected(m_rect);
    int expectedArea = 0;
    for (const QRect& r : expected)
        expectedArea += r.width() * r.height();
    EXPECT_LE(black, expectedArea);
    EXPECT_GT(black, expectedArea * 9 / 10);
}

// An application picked in the settings from its .desktop file is named by either part of its
// windows' WM_CLASS, letter case aside: Chromium's file names "chromium", the instance name beside
// the class "Chromium"; a file without StartupWMClass is named by its desktop id.
TEST_F(MainDisplayCapturerTest, AWindowBehindIsBlackWhenExcludedByItsClassOrItsInstanceName) {
    const QString notes = QStringLiteral("PastframeNotes"), notesInstance = QStringLiteral("pastframe-notes");
    TestWindow secret(*m_display, {.rect = QRect(120, 140, 400, 300),
                                   .colour = kSecret,
                                   .windowClass = notes,
                                   .netTitle = QStringLiteral("Notes"),
                                   .instanceName = notesInstance});
    ASSERT_TRUE(secret.show());
    TestWindow cover(*m_display, {QRect(360, 320, 400, 300), kCover, QStringLiteral("PastframeCover"),
                                  QStringLiteral("Cover"), std::nullopt});
    ASSERT_TRUE(cover.show());
    ASSERT_TRUE(cover.activate());
    const QPoint secretOnly = secret.clientRect().topLeft() + QPoint(20, 20);
    ASSERT_FALSE(cover.frameRect().contains(secretOnly));
    ASSERT_EQ(at(m_capturer.capture({}, {}).image, secretOnly), rgb(kSecret));

    struct Case {
        const char* name;
        QSet<QString> excluded;
        bool hidden;
    };
    const Case cases[] = {
        {"excluded by class", {notes}, true},
        {"excluded by instance name", {notesInstance}, true},
        {"excluded by neither", {QStringLiteral("PastframeOther")}, false},
        {"the class in other letter case", {QStringLiteral("pastframenotes")}, true},
        {"the instance name in other letter case", {QStringLiteral("Pastframe-Notes")}, true},
        {"a part of a name", {QStringLiteral("pastframe")}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const CaptureSnapshot snapshot = m_capturer.capture({.excludedBundleIdentifiers = test.excluded}, {});
        EXPECT_EQ(at(snapshot.image, secretOnly), test.hidden ? 0u : rgb(kSecret));
        EXPECT_EQ(snapshot.layout.masked.contains(secretOnly - m_rect.topLeft()), test.hidden);
    }
}

// The built-in password managers are left out also as Flatpaks and Snaps, whose windows may carry
// the application id or the Snap's name.
TEST_F(MainDisplayCapturerTest, APasswordManagerIsBlackUnderItsFlatpakOrSnapName) {
    struct Case {
        const char* name;
        QString windowClass;
        QString instanceName;
        bool hidden;
    };
    const Case cases[] = {
        {"KeePassXC's Flatpak", QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("org.keepassxc.KeePassXC"),
         true},
        {"Bitwarden's Flatpak", QStringLiteral("com.bitwarden.desktop"), QStringLiteral("com.bitwarden.desktop"), true},
        {"Proton Pass's Snap", QStringLiteral("Proton-pass"), QStringLiteral("proton-pass"), true},
        {"KeePassXC's Snap", QStringLiteral("keepassxc"), QStringLiteral("keepassxc"), true},
        {"another application", QStringLiteral("PastframeEditor"), QStringLiteral("pastframe-editor"), false},
    };
    const ScreenCaptureOptions managers{.excludedBundleIdentifiers =
                                            OstrelSettings::builtInPasswordManagerBundleIdentifiers()};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWindow manager(*m_display, {.rect = QRect(300, 200, 400, 300),
                                        .colour = kSecret,
                                        .windowClass = test.windowClass,
                                        .netTitle = QStringLiteral("Passwords"),
                                        .pid = kSecretProcess,
                                        .instanceName = test.instanceName});
        ASSERT_TRUE(manager.show());
        ASSERT_TRUE(manager.activate());
        const QPoint inside = manager.clientRect().center();
        ASSERT_EQ(at(m_capturer.capture({}, {}).image, inside), rgb(kSecret));
        EXPECT_EQ(at(m_capturer.capture(managers, {}).image, inside), test.hidden ? 0u : rgb(kSecret));
    }
}

TEST_F(MainDisplayCapturerTest, AnExcludedWindowAppearingJustBeforeTheGrabIsStillBlack) {
    std::unique_ptr<TestWindow> late;
    m_capturer.setBeforeGrabHookForTesting([&] {
        late = std::make_unique<TestWindow>(*m_display, TestWindow::Spec{QRect(900, 400, 300, 200), kSecret,
                                                                         QStringLiteral("PastframeLate"),
                                                                         QStringLiteral("Late"), std::nullopt});
        ASSERT_TRUE(late->show());
        ASSERT_TRUE(late->activate());
    });
    const QImage image =
        m_capturer.capture({.excludedBundleIdentifiers = {QStringLiteral("PastframeLate")}}, CaptureContext::empty())
            .image;
    ASSERT_NE(late, nullptr);
    const QRect client = late->clientRect();
    EXPECT_EQ(at(image, client.center()), 0u);
    EXPECT_EQ(at(image, client.topLeft() + QPoint(3, 3)), 0u);
    EXPECT_EQ(at(image, client.bottomRight() - QPoint(3, 3)), 0u);
}

// A title that says private hides its window whatever the class: a browser started under a class
// of its own (firefox --class MyFox) still titles its private windows so.
TEST_F(MainDisplayCapturerTest, WindowsTitledPrivateAreBlackOnlyWhenAskedWhateverTheirClass) {
    struct Shown {
        const char* name;
        QColor colour;
        QString windowClass;
        QString title;
        bool blackWhenExcluding;
    };
    const Shown shown[] = {
        {"a listed browser", kRed, QStringLiteral("Chromium"), QStringLiteral("New Tab - Chromium (Incognito)"), true},
        {"a browser under a class of its own", kGreen, QStringLiteral("MyFox"),
         QStringLiteral("Inbox \u2014 Mozilla Firefox Private Browsing"), true},
        {"an editor naming the mode", kBlue, QStringLiteral("PastframeEditor"),
         QStringLiteral("Notes about incognito mode"), true},
        {"an editor", kYellow, QStringLiteral("PastframeEditor"), QStringLiteral("Shopping list"), false},
    };
    std::vector<std::unique_ptr<TestWindow>> windows;
    for (const Shown& row : shown) {
        const QRect rect(200 + int(windows.size() % 2) * 500, 100 + int(windows.size() / 2) * 400, 300, 200);
        windows.push_back(std::make_unique<TestWindow>(
            *m_display, TestWindow::Spec{rect, row.colour, row.windowClass, row.title, std::nullopt}));
        ASSERT_TRUE(windows.back()->show()) << row.name;
    }
    ASSERT_TRUE(windows.back()->activate());
    for (size_t i = 0; i < windows.size(); ++i)
        for (size_t k = i + 1; k < windows.size(); ++k)
            ASSERT_FALSE(windows[i]->frameRect().intersects(windows[k]->frameRect())) << "the windows overlap";

    const QImage kept = m_capturer.capture({}, CaptureContext::empty()).image;
    const QImage hidden = m_capturer.capture({.excludePrivateBrowsing = true}, CaptureContext::empty()).image;
    for (size_t i = 0; i < windows.size(); ++i) {
        const QPoint centre = windows[i]->clientRect().center();
        EXPECT_EQ(at(kept, centre), rgb(shown[i].colour)) << shown[i].name;
        EXPECT_EQ(at(hidden, centre), shown[i].blackWhenExcluding ? 0u : rgb(shown[i].colour)) << shown[i].name;
    }
}

TEST_F(MainDisplayCapturerTest, TheCursorIsDrawnOnlyWhenAsked) {
    TestWindow window(*m_display, {QRect(400, 500, 240, 240), QColor(250, 250, 250), QStringLiteral("PastframeCursor"),
                                   QStringLiteral("Cursor"), std::nullopt});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    const QPoint centre = window.clientRect().center();
    m_display->warpPointer(centre);
    ASSERT_TRUE(pastframe::testing::waitUntil([&] { return m_display->pointer() == centre; }));

    const auto differing = [&](const QImage& image) {
        int count = 0;
        for (int dy = -40; dy <= 40; ++dy)
            for (int dx = -40; dx <= 40; ++dx)
                if (at(image, centre + QPoint(dx, dy)) != rgb(QColor(250, 250, 250)))
                    ++count;
        return count;
    };
    EXPECT_EQ(differing(m_capturer.capture({}, CaptureContext::empty()).image), 0);
    EXPECT_GT(differing(m_capturer.capture({.includeCursor = true}, CaptureContext::empty()).image), 10);
    EXPECT_EQ(differing(m_capturer.capture({}, CaptureContext::empty()).image), 0);
}

TEST_F(MainDisplayCapturerTest, AnImageKeepsItsPixelsAfterTheNextCapture) {
    // One shared-memory segment serves every grab: a returned image must not alias it.
    TestWindow window(*m_display, {QRect(300, 300, 200, 120), kBlue, QStringLiteral("PastframeRepeat"),
                                   QStringLiteral("Repeat"), std::nullopt});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    const QPoint inside = window.clientRect().center();
    const QImage first = m_capturer.capture({}, CaptureContext::empty()).image;
    EXPECT_EQ(at(first, inside), rgb(kBlue));

    TestWindow cover(*m_display, {window.frameRect().adjusted(-20, -20, 20, 20), kYellow,
                                  QStringLiteral("PastframeRepeatCover"), QStringLiteral("Cover"), std::nullopt});
    ASSERT_TRUE(cover.show());
    ASSERT_TRUE(cover.activate());
    ASSERT_TRUE(cover.clientRect().contains(inside));
    const QImage second = m_capturer.capture({}, CaptureContext::empty()).image;
    EXPECT_EQ(at(second, inside), rgb(kYellow));
    EXPECT_EQ(at(first, inside), rgb(kBlue));
}

TEST_F(MainDisplayCapturerTest, TheLayoutNamesEachVisibleWindowFrontFirstAndLeavesExcludedOnesOut) {
    TestWindow back(*m_display, {QRect(100, 120, 500, 360), kRed, QStringLiteral("PastframeBack"),
                                 QStringLiteral("Back"), std::nullopt});
    ASSERT_TRUE(back.show());
    TestWindow secret(*m_display, {QRect(900, 150, 400, 300), kSecret, QStringLiteral("PastframeSecret"),
                                   QStringLiteral("Secret"), std::nullopt, true, kSecretProcess});
    ASSERT_TRUE(secret.show());
    TestWindow front(*m_display, {QRect(350, 300, 400, 300), kGreen, QStringLiteral("PastframeFront"),
                                  QStringLiteral("Front"), std::nullopt});
    ASSERT_TRUE(front.show());
    ASSERT_TRUE(front.activate());
    const QRect backFrame = back.frameRect().translated(-m_rect.topLeft());
    const QRect frontFrame = front.frameRect().translated(-m_rect.topLeft());
    const QRect secretFrame = secret.frameRect().translated(-m_rect.topLeft());
    ASSERT_TRUE(frontFrame.intersects(backFrame)) << "the windows must overlap for this test";

    const auto indexOf = [](const ScreenLayout& layout, const QString& bundle) {
        for (qsizetype i = 0; i < layout.windows.size(); ++i)
            if (layout.windows[i].bundleIdentifier == bundle)
                return int(i);
        return -1;
    };
    const CaptureSnapshot plain = m_capturer.capture({}, CaptureContext::empty());
    const int frontAt = indexOf(plain.layout, QStringLiteral("PastframeFront"));
    const int backAt = indexOf(plain.layout, QStringLiteral("PastframeBack"));
    ASSERT_GE(frontAt, 0);
    ASSERT_GE(backAt, 0);
    EXPECT_LT(frontAt, backAt);
    EXPECT_GE(indexOf(plain.layout, QStringLiteral("PastframeSecret")), 0);
    EXPECT_TRUE(plain.layout.masked.isEmpty());
    EXPECT_EQ(plain.layout.windows[frontAt].rect, frontFrame);
    EXPECT_EQ(plain.layout.windows[backAt].rect, backFrame);
    EXPECT_EQ(plain.layout.windows[backAt].visible, QRegion(backFrame).subtracted(frontFrame));
    // The layout and the pixels agree: what is said to be the back window shows its colour.
    const QPoint backOnly = back.clientRect().topLeft() + QPoint(10, 10) - m_rect.topLeft();
    ASSERT_TRUE(plain.layout.windows[backAt].visible.contains(backOnly));
    EXPECT_EQ(plain.image.pixel(backOnly) & 0xffffff, rgb(kRed));

    const CaptureSnapshot filtered =
        m_capturer.capture({.excludedBundleIdentifiers = {QStringLiteral("PastframeSecret")}}, CaptureContext::empty());
    EXPECT_EQ(indexOf(filtered.layout, QStringLiteral("PastframeSecret")), -1);
    EXPECT_EQ(filtered.layout.masked, QRegion(secretFrame));
    for (const ScreenWindow& window : filtered.layout.windows)
        EXPECT_FALSE(window.visible.intersects(filtered.layout.masked));
}

namespace {

// Private states as the test sets them, by window id; records what it was asked.
class ScriptedPrivateWindows final : public KnownPrivateWindows {
public:
    std::map<uint32_t, std::optional<bool>> states;
    std::vector<BrowserWindow> asked;
    std::optional<bool> knownPrivateState(const BrowserWindow& window) override {
        asked.push_back(window);
        const auto found = states.find(window.windowID);
        return found == states.end() ? std::nullopt : found->second;
    }
    size_t awaitInspections(const std::vector<BrowserWindow>&, std::chrono::milliseconds) override { return 0; }
};

// Answers as told, recording what it was asked; called from the inspection thread.
class RecordingExtractor final : public BrowserURLExtractor {
public:
    explicit RecordingExtractor(BrowserInspection answer) : m_answer(std::move(answer)) {}
    BrowserInspection inspect(const BrowserWindow& window) override {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(window);
        return m_answer;
    }
    std::vector<BrowserWindow> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    BrowserInspection m_answer;
    std::vector<BrowserWindow> m_asked;
};

} // namespace

// A private window behind another application rarely says so in its title (Chromium's does not).
TEST_F(MainDisplayCapturerTest, BrowserWindowsAreBlackUnlessKnownNotToBePrivate) {
    auto answers = std::make_shared<ScriptedPrivateWindows>();
    MainDisplayCapturer capturer(m_clock, answers, kNoOwnWindows);
    struct Shown {
        const char* name;
        QColor colour;
        QString windowClass;
        std::optional<bool> privateState;
        bool blackWhenExcluding;
    };
    const Shown shown[] = {
        {"known not private", kRed, QStringLiteral("Chromium"), false, false},
        {"known private", kGreen, QStringLiteral("Chromium"), true, true},
        {"unknown", kBlue, QStringLiteral("firefox-esr"), std::nullopt, true},
        {"not a browser", kYellow, QStringLiteral("PastframeEditor"), true, false},
        {"a listed browser in other letter case, unknown", kSecret, QStringLiteral("LIBREWOLF"), std::nullopt, true},
        {"a browser whose every window is private", kCover, QStringLiteral("Tor Browser"), false, true},
    };
    std::vector<std::unique_ptr<TestWindow>> windows;
    for (const Shown& row : shown) {
        // A row each: the window manager may still shift a window sideways.
        const QRect rect(200 + int(windows.size() / 4) * 500, 60 + int(windows.size() % 4) * 250, 300, 200);
        // Browsers' windows of their own kind, which their own markers judge: this one process shows
        // them all.
        TestWindow::Spec spec{rect, row.colour, row.windowClass, QStringLiteral("  Page  "), std::nullopt};
        spec.role = QByteArray("browser");
        windows.push_back(std::make_unique<TestWindow>(*m_display, spec));
        ASSERT_TRUE(windows.back()->show()) << row.name;
        answers->states[windows.back()->id()] = row.privateState;
    }
    ASSERT_TRUE(windows.back()->activate());
    for (size_t i = 0; i < windows.size(); ++i)
        for (size_t k = i + 1; k < windows.size(); ++k)
            ASSERT_FALSE(windows[i]->frameRect().intersects(windows[k]->frameRect())) << "the windows overlap";

    const QImage excluding = capturer.capture({.excludePrivateBrowsing = true}, CaptureContext::empty()).image;
    const QImage keeping = capturer.capture({}, CaptureContext::empty()).image;
    for (size_t i = 0; i < windows.size(); ++i) {
        const QPoint centre = windows[i]->clientRect().center();
        EXPECT_EQ(at(excluding, centre), shown[i].blackWhenExcluding ? 0u : rgb(shown[i].colour)) << shown[i].name;
        EXPECT_EQ(at(keeping, centre), rgb(shown[i].colour)) << shown[i].name;
    }
    // Browsers' windows are asked about as the window-context tracker knows them.
    ASSERT_FALSE(answers->asked.empty());
    for (const BrowserWindow& asked : answers->asked) {
        EXPECT_NE(asked.bundleIdentifier, QStringLiteral("PastframeEditor"));
        EXPECT_EQ(asked.processID, int64_t(getpid()));
        EXPECT_EQ(asked.title, QStringLiteral("Page"));
    }
}

// Behind the window in front: a browser under a class of its own is judged as a browser by its
// program, and every window of a Firefox profile in permanent private browsing is black whatever its
// inspection found. A program built on Chromium that is no browser is never black for it.
TEST_F(MainDisplayCapturerTest, BrowsersBehindAreKnownByTheirProgramAndFirefoxByItsProfile) {
    auto answers = std::make_shared<ScriptedPrivateWindows>();
    MainDisplayCapturer capturer(m_clock, answers, kNoOwnWindows);
    pastframe::testing::TemporaryFolder profiles;
    const auto profile = [&](const char* name, const QByteArray& prefs) {
        QDir().mkpath(profiles.filePath(QString::fromLatin1(name)));
        for (const auto& [file, bytes] : {std::pair{".parentlock", QByteArray()}, std::pair{"prefs.js", prefs}}) {
            QFile out(profiles.filePath(QString::fromLatin1(name) + u'/' + QString::fromLatin1(file)));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                return QString();
        }
        return profiles.filePath(QString::fromLatin1(name) + QStringLiteral("/.parentlock"));
    };
    const QString quiet = profile("quiet", "user_pref(\"browser.privatebrowsing.autostart\", true);\n");
    const QString normal = profile("normal", "user_pref(\"browser.startup.page\", 3);\n");
    ASSERT_FALSE(quiet.isEmpty() || normal.isEmpty());
    struct Shown {
        const char* name;
        QString program;
        QString windowClass;
        std::optional<QString> heldOpen;
        QColor colour;
        std::optional<bool> privateState;
        bool blackWhenExcluding;
    };
    const QString chromium = QStringLiteral("chromium"), firefox = QStringLiteral("firefox-esr");
    const Shown shown[] = {
        {"Chromium under a class of its own, known not private", chromium, QStringLiteral("MyChrome"), std::nullopt,
         kRed, false, false},
        {"Chromium under another class of its own, unknown", chromium, QStringLiteral("MyOtherChrome"), std::nullopt,
         kGreen, std::nullopt, true},
        {"an editor built on Chromium", QStringLiteral("code"), QStringLiteral("MyEditor"), std::nullopt, kBlue,
         std::nullopt, false},
        {"Firefox in permanent private browsing, found not private", firefox, QStringLiteral("MyFox"), quiet, kYellow,
         false, true},
        {"Firefox recording history, found not private", firefox, QStringLiteral("firefox-esr"), normal, kCover, false,
         false},
    };
    std::vector<std::unique_ptr<TestProgram>> programs;
    std::vector<xcb_window_t> windows;
    for (const Shown& row : shown) {
        const QRect area(200 + int(windows.size() % 3) * 500, 80 + int(windows.size() / 3) * 400, 300, 200);
        QString why;
        programs.push_back(TestProgram::start(QStringLiteral(TEST_PROGRAM_PATH), &why,
                                              {.programName = row.program, .heldOpen = row.heldOpen}));
        ASSERT_TRUE(programs.back()) << row.name << ": " << why.toStdString();
        windows.push_back(programs.back()->show(
            {.rect = area, .colour = row.colour, .windowClass = row.windowClass, .netTitle = QStringLiteral("Page")}));
        ASSERT_NE(windows.back(), 0u) << row.name;
        answers->states[windows.back()] = row.privateState;
    }
    TestWindow front(*m_display, {QRect(1200, 700, 300, 200), kSecret, QStringLiteral("PastframeEditor"),
                                  QStringLiteral("Notes"), std::nullopt});
    ASSERT_TRUE(front.show());
    ASSERT_TRUE(front.activate());

    const QImage excluding = capturer.capture({.excludePrivateBrowsing = true}, CaptureContext::empty()).image;
    const QImage keeping = capturer.capture({}, CaptureContext::empty()).image;
    for (size_t i = 0; i < windows.size(); ++i) {
        const QPoint centre = pastframe::testing::clientRectOf(*m_display, windows[i]).center();
        ASSERT_EQ(at(keeping, centre), rgb(shown[i].colour)) << shown[i].name;
        EXPECT_EQ(at(excluding, centre), shown[i].blackWhenExcluding ? 0u : rgb(shown[i].colour)) << shown[i].name;
    }
}

// The window in front was inspected for the tick; the screenshot uses that answer. A window that
// shows behind it after the start is inspected in turn, and shows once known not to be private.
TEST_F(MainDisplayCapturerTest, BrowserWindowsAreJudgedByTheTrackersInspections) {
    auto owned = std::make_unique<RecordingExtractor>(
        BrowserInspection{false, QStringLiteral("http://127.0.0.1/inbox"), BrowserInspectionGap::none});
    RecordingExtractor& extractor = *owned;
    BrowserInspectionCache::Options inspection;
    inspection.waitLimit = std::chrono::seconds(10);
    WindowContextTracker tracker(std::move(owned), DesktopEntryIndex({}), inspection);
    MainDisplayCapturer capturer(m_clock, tracker.knownPrivateWindows(), kNoOwnWindows);

    TestWindow front(*m_display, {QRect(450, 300, 500, 400), kRed, QStringLiteral("Chromium"),
                                  QStringLiteral(" Inbox - Chromium "), std::nullopt});
    ASSERT_TRUE(front.show());
    ASSERT_TRUE(front.activate());
    const CaptureContext context = tracker.currentContext();
    ASSERT_FALSE(context.isPrivateBrowsing);
    EXPECT_EQ(at(capturer.capture({.excludePrivateBrowsing = true}, context).image, front.clientRect().center()),
              rgb(kRed));

    TestWindow behind(*m_display, {QRect(200, 150, 500, 400), kBlue, QStringLiteral("Chromium"),
                                   QStringLiteral("Drafts - Chromium"), std::nullopt});
    ASSERT_TRUE(behind.show());
    ASSERT_TRUE(front.activate());
    const QPoint inBehind = behind.clientRect().topLeft() + QPoint(20, 20);
    ASSERT_FALSE(front.frameRect().contains(inBehind));
    const QImage first = capturer.capture({.excludePrivateBrowsing = true}, context).image;
    EXPECT_EQ(at(first, front.clientRect().center()), rgb(kRed));
    EXPECT_EQ(at(first, inBehind), 0u) << "not known yet";

    ASSERT_TRUE(pastframe::testing::waitUntil([&] { return extractor.asked().size() >= 2; }));
    QImage later;
    ASSERT_TRUE(pastframe::testing::waitUntil([&] {
        later = capturer.capture({.excludePrivateBrowsing = true}, context).image;
        return at(later, inBehind) != 0u;
    }));
    EXPECT_EQ(at(later, inBehind), rgb(kBlue));
    EXPECT_EQ(at(later, front.clientRect().center()), rgb(kRed));
    const std::vector<BrowserWindow> asked = extractor.asked();
    ASSERT_EQ(asked.size(), 2u) << "each window is inspected once";
    EXPECT_EQ(asked[0].windowID, front.id());
    EXPECT_EQ(asked[1].windowID, behind.id());
    EXPECT_EQ(asked[1].geometry, behind.clientRect());
}

// A browser's dialog carries no private marker, nor does Firefox's Page Info, whose title and text
// hold the page's address and title: in front and behind, it goes with the window it is transient
// for, and one transient for none counts as private while a private window of its browser instance
// is open. The browser's windows come from programs that run as Chromium; each window's own
// inspection finds nothing private, as the dialogs' real ones do.
TEST_F(MainDisplayCapturerTest, ABrowsersDialogGoesWithTheWindowItServesOrWithAnyPrivateWindowOfItsBrowser) {
    struct Case {
        const char* name;
        enum class PrivateWindow { none, ofItsBrowser, ofAnotherInstance } privateWindow;
        QByteArray role;
        std::optional<QByteArray> type;
        enum class Serves { none, normal, secret } serves;
        bool expectedPrivate;
    };
    using PrivateWindow = Case::PrivateWindow;
    using Serves = Case::Serves;
    const Case cases[] = {
        {"Page Info while a private window is open", PrivateWindow::ofItsBrowser, "page-info", std::nullopt,
         Serves::none, true},
        {"Page Info while no private window is open", PrivateWindow::none, "page-info", std::nullopt, Serves::none,
         false},
        {"Page Info while another instance of the browser has a private window", PrivateWindow::ofAnotherInstance,
         "page-info", std::nullopt, Serves::none, false},
        {"a download dialog of the private window", PrivateWindow::ofItsBrowser, "Dialog", QByteArray("DIALOG"),
         Serves::secret, true},
        {"a download dialog of the normal window beside a private one", PrivateWindow::ofItsBrowser, "Dialog",
         QByteArray("DIALOG"), Serves::normal, false},
        {"a window without a role while a private window is open", PrivateWindow::ofItsBrowser, QByteArray(),
         std::nullopt, Serves::none, true},
    };
    const auto start = [](const QString& program) {
        QString why;
        std::unique_ptr<TestProgram> started =
            TestProgram::start(QStringLiteral(TEST_PROGRAM_PATH), &why, {.programName = program});
        EXPECT_TRUE(started) << why.toStdString();
        return started;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto owned = std::make_unique<RecordingExtractor>(BrowserInspection{false, std::nullopt, {}});
        BrowserInspectionCache::Options inspection;
        inspection.waitLimit = std::chrono::seconds(10);
        WindowContextTracker tracker(std::move(owned), DesktopEntryIndex({}), inspection);
        MainDisplayCapturer capturer(m_clock, tracker.knownPrivateWindows(), kNoOwnWindows);

        const std::unique_ptr<TestProgram> browser = start(QStringLiteral("chromium"));
        ASSERT_TRUE(browser);
        const xcb_window_t normal = browser->show({.rect = QRect(100, 80, 400, 300),
                                                   .colour = kRed,
                                                   .windowClass = QStringLiteral("Chromium"),
                                                   .netTitle = QStringLiteral("Kiwi - Chromium"),
                                                   .role = QByteArray("browser")});
        ASSERT_NE(normal, 0u);
        std::unique_ptr<TestProgram> otherInstance;
        xcb_window_t secret = 0;
        if (test.privateWindow != PrivateWindow::none) {
            TestProgram* owner = browser.get();
            if (test.privateWindow == PrivateWindow::ofAnotherInstance) {
                otherInstance = start(QStringLiteral("chromium"));
                ASSERT_TRUE(otherInstance);
                owner = otherInstance.get();
            }
            secret = owner->show({.rect = QRect(600, 80, 400, 300),
                                  .colour = kGreen,
                                  .windowClass = QStringLiteral("Chromium"),
                                  .netTitle = QStringLiteral("Mango - Chromium (Incognito)"),
                                  .role = QByteArray("browser")});
            ASSERT_NE(secret, 0u);
        }
        TestWindow::Spec dialogSpec{.rect = QRect(250, 500, 400, 250),
                                    .colour = kYellow,
                                    .windowClass = QStringLiteral("Chromium"),
                                    .netTitle = QStringLiteral("Page Info \u2014 http://127.0.0.1/mango.html")};
        if (!test.role.isEmpty())
            dialogSpec.role = test.role;
        dialogSpec.windowType = test.type;
        if (test.serves != Serves::none)
            dialogSpec.transientFor = test.serves == Serves::secret ? secret : normal;
        const xcb_window_t dialog = browser->show(dialogSpec);
        ASSERT_NE(dialog, 0u);

        // In front: the normal window first, as a user comes to its dialog, then the dialog.
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, normal));
        EXPECT_FALSE(tracker.currentContext().isPrivateBrowsing) << "the normal window";
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, dialog));
        EXPECT_EQ(tracker.currentContext().isPrivateBrowsing, test.expectedPrivate) << "the dialog in front";

        // Behind another application's window; the inspections above are known by now.
        TestWindow front(*m_display, {QRect(1300, 700, 300, 200), kCover, QStringLiteral("PastframeEditor"),
                                      QStringLiteral("Notes"), std::nullopt});
        ASSERT_TRUE(front.show());
        ASSERT_TRUE(front.activate());
        const QRect dialogArea = pastframe::testing::clientRectOf(*m_display, dialog);
        const QRect normalArea = pastframe::testing::clientRectOf(*m_display, normal);
        ASSERT_EQ(at(capturer.capture({}, {}).image, dialogArea.center()), rgb(kYellow));
        const QImage image = capturer.capture({.excludePrivateBrowsing = true}, {}).image;
        EXPECT_EQ(at(image, dialogArea.center()), test.expectedPrivate ? 0u : rgb(kYellow)) << "the dialog behind";
        EXPECT_EQ(at(image, normalArea.center()), rgb(kRed)) << "the normal window behind";
    }
}

// The desktop portal draws the file chooser and print dialog that a browser asks for: another
// program's window, of a class of its own, transient for the browser window that asked (and a
// dialog of its own, such as "Replace the file?", transient for that one). What it shows came from
// that window: the page's title as the file's name. It is left out with a private or an excluded
// window it serves, in front and behind, and recorded with any other.
TEST_F(MainDisplayCapturerTest, AnotherProgramsDialogGoesWithTheWindowItServes) {
    // Processes named by the windows only: nothing runs under these numbers.
    constexpr uint32_t kPortalProcess = 0x7ffff050, kVaultProcess = 0x7ffff051, kEditorProcess = 0x7ffff052;
    enum class Serves { privateWindow, privateWindowWithdrawn, normalWindow, excludedWindow, otherWindow };
    struct Case {
        const char* name;
        Serves serves;
        // Through the portal's own dialog for it.
        bool throughAnotherDialog;
        bool leftOut;
    };
    const Case cases[] = {
        {"the private window", Serves::privateWindow, false, true},
        {"the private window, through another dialog", Serves::privateWindow, true, true},
        {"the private window, withdrawn from the screen", Serves::privateWindowWithdrawn, false, true},
        {"the normal window", Serves::normalWindow, false, false},
        {"the normal window, through another dialog", Serves::normalWindow, true, false},
        {"the excluded application's window", Serves::excludedWindow, false, true},
        {"the excluded application's window, through another dialog", Serves::excludedWindow, true, true},
        {"another application's window", Serves::otherWindow, false, false},
    };
    const QString vaultClass = QStringLiteral("PastframeVault");
    const ScreenCaptureOptions options{.excludedBundleIdentifiers = {vaultClass}, .excludePrivateBrowsing = true};
    const PrivacyFilter filter([&] { return PrivacySettings{{vaultClass}, true}; });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WindowContextTracker tracker(std::make_unique<RecordingExtractor>(BrowserInspection{false, std::nullopt, {}}),
                                     DesktopEntryIndex({}), {.waitLimit = std::chrono::seconds(10)});
        MainDisplayCapturer capturer(m_clock, tracker.knownPrivateWindows(), kNoOwnWindows);
        QString why;
        const std::unique_ptr<TestProgram> browser =
            TestProgram::start(QStringLiteral(TEST_PROGRAM_PATH), &why, {.programName = QStringLiteral("chromium")});
        ASSERT_TRUE(browser) << why.toStdString();
        const xcb_window_t normal = browser->show({.rect = QRect(100, 80, 400, 300),
                                                   .colour = kRed,
                                                   .windowClass = QStringLiteral("Chromium"),
                                                   .netTitle = QStringLiteral("Kiwi - Chromium"),
                                                   .role = QByteArray("browser")});
        const xcb_window_t secret = browser->show({.rect = QRect(600, 80, 400, 300),
                                                   .colour = kGreen,
                                                   .windowClass = QStringLiteral("Chromium"),
                                                   .netTitle = QStringLiteral("Mango - Chromium (Incognito)"),
                                                   .role = QByteArray("browser")});
        ASSERT_NE(normal, 0u);
        ASSERT_NE(secret, 0u);
        TestWindow vault(*m_display, {.rect = QRect(1100, 80, 300, 200),
                                      .colour = kSecret,
                                      .windowClass = vaultClass,
                                      .netTitle = QStringLiteral("Vault"),
                                      .pid = kVaultProcess});
        TestWindow editor(*m_display, {.rect = QRect(1450, 80, 300, 200),
                                       .colour = kCover,
                                       .windowClass = QStringLiteral("PastframeEditor"),
                                       .netTitle = QStringLiteral("Editor"),
                                       .pid = kEditorProcess});
        ASSERT_TRUE(vault.show());
        ASSERT_TRUE(editor.show());
        // The user comes to the dialog from the window it serves: the normal window's inspection is
        // known by then.
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, normal));
        ASSERT_FALSE(tracker.currentContext().isPrivateBrowsing);
        xcb_window_t served = 0;
        switch (test.serves) {
        case Serves::privateWindow:
        case Serves::privateWindowWithdrawn:
            served = secret;
            break;
        case Serves::normalWindow:
            served = normal;
            break;
        case Serves::excludedWindow:
            served = vault.id();
            break;
        case Serves::otherWindow:
            served = editor.id();
            break;
        }
        if (test.serves == Serves::privateWindowWithdrawn) {
            // Withdrawn by its program, as a minimised window is unmapped: the listing no longer
            // holds it.
            const QPoint inSecret = pastframe::testing::clientRectOf(*m_display, secret).center();
            xcb_unmap_window(m_display->get(), secret);
            xcb_flush(m_display->get());
            ASSERT_TRUE(pastframe::testing::waitUntil(
                [&] { return at(capturer.capture({}, {}).image, inSecret) != rgb(kGreen); }));
        }
        const auto portalDialog = [&](QRect rect, QColor colour, xcb_window_t transientFor) {
            return TestWindow::Spec{.rect = rect,
                                    .colour = colour,
                                    .windowClass = QStringLiteral("Xdg-desktop-portal-gtk"),
                                    .netTitle = QStringLiteral("Save File"),
                                    .pid = kPortalProcess,
                                    .transientFor = transientFor,
                                    .instanceName = QStringLiteral("xdg-desktop-portal-gtk"),
                                    .role = QByteArray("GtkFileChooserDialog"),
                                    .windowType = QByteArray("DIALOG")};
        };
        TestWindow chooser(*m_display, portalDialog(QRect(250, 500, 400, 250), kYellow, served));
        ASSERT_TRUE(chooser.show());
        std::optional<TestWindow> confirm;
        if (test.throughAnotherDialog) {
            confirm.emplace(*m_display, portalDialog(QRect(750, 500, 300, 200), kBlue, chooser.id()));
            ASSERT_TRUE(confirm->show());
        }
        TestWindow& dialog = confirm ? *confirm : chooser;
        const QColor dialogColour = confirm ? kBlue : kYellow;

        ASSERT_TRUE(dialog.activate());
        EXPECT_EQ(filter.shouldSuppressCapture(tracker.currentContext()), test.leftOut) << "the dialog in front";

        TestWindow front(*m_display, {QRect(1300, 800, 300, 150), kCover, QStringLiteral("PastframeNotes"),
                                      QStringLiteral("Notes"), std::nullopt});
        ASSERT_TRUE(front.show());
        ASSERT_TRUE(front.activate());
        const QPoint inDialog = dialog.clientRect().center();
        ASSERT_EQ(at(capturer.capture({}, {}).image, inDialog), rgb(dialogColour));
        const QImage image = capturer.capture(options, {}).image;
        EXPECT_EQ(at(image, inDialog), test.leftOut ? 0u : rgb(dialogColour)) << "the dialog behind";
        if (confirm) {
            EXPECT_EQ(at(image, chooser.clientRect().center()), test.leftOut ? 0u : rgb(kYellow))
                << "the dialog it serves behind";
        }
        EXPECT_EQ(at(image, pastframe::testing::clientRectOf(*m_display, normal).center()), rgb(kRed))
            << "the normal window behind";
    }
}

// A dialog of a dialog of a window goes with that window however many dialogs lie between, in front
// and behind. A chain that loops, or that ends at a window which does not exist, leaves its dialogs
// recorded, and nothing waits on it.
TEST_F(MainDisplayCapturerTest, ADialogGoesWithTheWindowAtTheEndOfItsChainHoweverLong) {
    // Processes named by the windows only: nothing runs under these numbers.
    constexpr uint32_t kHelperProcess = 0x7ffff061, kEditorProcess = 0x7ffff062;
    constexpr int kDepth = 10;
    enum class End { excludedWindow, privateWindow, otherWindow, missingWindow, loop };
    struct Case {
        const char* name;
        End end;
        bool leftOut;
    };
    const Case cases[] = {
        {"ending at an excluded application's window", End::excludedWindow, true},
        {"ending at a private browser window", End::privateWindow, true},
        {"ending at another application's window", End::otherWindow, false},
        // Nothing tells whose window it was, an excluded application's or a private one.
        {"ending at a window that no longer exists", End::missingWindow, true},
        {"in a loop", End::loop, false},
    };
    const QString vaultClass = QStringLiteral("PastframeVault");
    const ScreenCaptureOptions options{.excludedBundleIdentifiers = {vaultClass}, .excludePrivateBrowsing = true};
    const PrivacyFilter filter([&] { return PrivacySettings{{vaultClass}, true}; });
    // Of a program of its own: a window that names no process goes with every window of the X client
    // that made it, and the windows that this test makes are no excluded application's.
    const std::unique_ptr<TestProgram> vaultProgram = startProgram();
    ASSERT_TRUE(vaultProgram);
    const xcb_window_t vault = vaultProgram->show({.rect = QRect(100, 80, 300, 200),
                                                   .colour = kSecret,
                                                   .windowClass = vaultClass,
                                                   .netTitle = QStringLiteral("Vault")});
    ASSERT_NE(vault, 0u);
    TestWindow secret(*m_display, {.rect = QRect(500, 80, 400, 250),
                                   .colour = kGreen,
                                   .windowClass = QStringLiteral("Chromium"),
                                   .netTitle = QStringLiteral("Mango - Chromium (Incognito)"),
                                   .role = QByteArray("browser")});
    TestWindow editor(*m_display, {.rect = QRect(1000, 80, 300, 200),
                                   .colour = kCover,
                                   .windowClass = QStringLiteral("PastframeEditor"),
                                   .netTitle = QStringLiteral("Editor"),
                                   .pid = kEditorProcess});
    TestWindow front(*m_display, {QRect(1300, 800, 300, 150), kCover, QStringLiteral("PastframeNotes"),
                                  QStringLiteral("Notes"), std::nullopt});
    for (TestWindow* window : {&secret, &editor, &front})
        ASSERT_TRUE(window->show());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WindowContextTracker tracker(std::make_unique<RecordingExtractor>(BrowserInspection{false, std::nullopt, {}}),
                                     DesktopEntryIndex({}), {.waitLimit = std::chrono::seconds(10)});
        MainDisplayCapturer capturer(m_clock, tracker.knownPrivateWindows(), kNoOwnWindows);
        std::optional<xcb_window_t> end;
        switch (test.end) {
        case End::excludedWindow:
            end = vault;
            break;
        case End::privateWindow:
            end = secret.id();
            break;
        case End::otherWindow:
            end = editor.id();
            break;
        case End::missingWindow: {
            // A window that its program has closed since.
            TestWindow closed(*m_display, {.rect = QRect(1000, 350, 200, 100),
                                           .colour = kCover,
                                           .windowClass = QStringLiteral("PastframeClosed"),
                                           .pid = kEditorProcess});
            ASSERT_TRUE(closed.show());
            end = closed.id();
            break;
        }
        case End::loop:
            break;
        }
        // Each dialog is transient for the one before; the first for the end of the chain.
        std::vector<std::unique_ptr<TestWindow>> dialogs;
        for (int i = 0; i < kDepth; ++i) {
            dialogs.push_back(std::make_unique<TestWindow>(
                *m_display, TestWindow::Spec{.rect = QRect(20 + i * 190, 500, 160, 120),
                                             .colour = kYellow,
                                             .windowClass = QStringLiteral("PastframeHelper"),
                                             .netTitle = QStringLiteral("Step %1").arg(i + 1),
                                             .pid = kHelperProcess,
                                             .transientFor = i == 0 ? end : dialogs.back()->id(),
                                             .windowType = QByteArray("DIALOG")}));
            ASSERT_TRUE(dialogs.back()->show());
        }
        if (test.end == End::loop) {
            const xcb_window_t last = dialogs.back()->id();
            xcb_change_property(m_display->get(), XCB_PROP_MODE_REPLACE, dialogs.front()->id(),
                                XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &last);
            free(xcb_get_input_focus_reply(m_display->get(), xcb_get_input_focus(m_display->get()), nullptr));
        }

        ASSERT_TRUE(dialogs.back()->activate());
        EXPECT_EQ(filter.shouldSuppressCapture(tracker.currentContext()), test.leftOut)
            << "the deepest dialog in front";

        ASSERT_TRUE(front.activate());
        std::vector<QPoint> inDialogs;
        for (const std::unique_ptr<TestWindow>& dialog : dialogs)
            inDialogs.push_back(dialog->clientRect().center());
        const QImage shown = capturer.capture({}, {}).image;
        for (const QPoint& inDialog : inDialogs)
            ASSERT_EQ(at(shown, inDialog), rgb(kYellow));
        const QImage image = capturer.capture(options, {}).image;
        for (int i = 0; i < kDepth; ++i)
            EXPECT_EQ(at(image, inDialogs[size_t(i)]), test.leftOut ? 0u : rgb(kYellow))
                << "dialog " << i + 1 << " of the chain behind";
    }
}

namespace {

// What a dialog of the desktop portal serves in the tests below: an excluded application's window,
// or a Chromium window, private or normal, each in a program of its own.
enum class PortalServes { excludedWindow, privateWindow, normalWindow };

struct ServedByPortal {
    std::unique_ptr<TestProgram> program;
    xcb_window_t window = 0;
};

ServedByPortal showServedByPortal(PortalServes serves, const QString& vaultClass, QString* why) {
    const bool browser = serves != PortalServes::excludedWindow;
    ServedByPortal served;
    served.program = TestProgram::start(QStringLiteral(TEST_PROGRAM_PATH), why,
                                        {.programName = browser ? QStringLiteral("chromium") : QString()});
    if (!served.program)
        return served;
    served.window = browser ? served.program->show({.rect = QRect(100, 80, 400, 300),
                                                    .colour = kGreen,
                                                    .windowClass = QStringLiteral("Chromium"),
                                                    .netTitle = serves == PortalServes::privateWindow
                                                                    ? QStringLiteral("Mango - Chromium (Incognito)")
                                                                    : QStringLiteral("Kiwi - Chromium"),
                                                    .role = QByteArray("browser")})
                            : served.program->show({.rect = QRect(100, 80, 400, 300),
                                                    .colour = kSecret,
                                                    .windowClass = vaultClass,
                                                    .netTitle = QStringLiteral("Vault")});
    return served;
}

// A window of the desktop portal's (its Save dialog, or a box of that dialog's), transient for
// `transientFor`, or for none.
TestWindow::Spec portalDialog(QRect rect, QColor colour, std::optional<xcb_window_t> transientFor, const char* role) {
    return TestWindow::Spec{.rect = rect,
                            .colour = colour,
                            .windowClass = QStringLiteral("Xdg-desktop-portal-gtk"),
                            .netTitle = QStringLiteral("Save File"),
                            .transientFor = transientFor,
                            .instanceName = QStringLiteral("xdg-desktop-portal-gtk"),
                            .role = QByteArray(role),
                            .windowType = QByteArray("DIALOG")};
}

// What xkill does: the server closes the connection that made the window, and the window goes with
// it.
bool killClientOf(TestDisplay& display, xcb_window_t window) {
    xcb_kill_client(display.get(), window);
    xcb_flush(display.get());
    return pastframe::testing::waitUntil([&] { return pastframe::testing::clientRectOf(display, window).isEmpty(); });
}

} // namespace

// A dialog that another program shows for a window (the desktop portal's Save dialog) stays on the
// screen when the program of the window it serves loses its X connection (a browser that hangs and
// whose window the user kills with xkill): its transient-for then names a window that no longer
// exists, and nothing on the server tells whose it was. Seen serving a private or an excluded window,
// in front or behind only, it is left out in front and behind for as long as it exists, also when it
// was withdrawn meanwhile and shows again. One that served a normal browser window is left out too:
// nothing tells any more that what it shows came from a normal window.
TEST_F(MainDisplayCapturerTest, AnotherProgramsDialogKeepsTheWindowItServedOnceThatWindowsProgramIsGone) {
    using Serves = PortalServes;
    enum class SeenBy { front, behind };
    struct Case {
        const char* name;
        Serves serves;
        SeenBy seenBy;
        bool withdrawnMeanwhile;
    };
    const Case cases[] = {
        {"an excluded application's window, seen in front", Serves::excludedWindow, SeenBy::front, false},
        {"an excluded application's window, seen behind", Serves::excludedWindow, SeenBy::behind, false},
        {"a private browser window, seen in front", Serves::privateWindow, SeenBy::front, false},
        {"a private browser window, seen behind", Serves::privateWindow, SeenBy::behind, false},
        {"a normal browser window, seen behind", Serves::normalWindow, SeenBy::behind, false},
        {"an excluded application's window, the dialog withdrawn meanwhile", Serves::excludedWindow, SeenBy::behind,
         true},
        {"a private browser window, the dialog withdrawn meanwhile", Serves::privateWindow, SeenBy::front, true},
    };
    const QString vaultClass = QStringLiteral("PastframeVault");
    const ScreenCaptureOptions options{.excludedBundleIdentifiers = {vaultClass}, .excludePrivateBrowsing = true};
    const PrivacyFilter filter([&] { return PrivacySettings{{vaultClass}, true}; });
    xcb_connection_t* c = m_display->get();
    const auto isViewable = [&](xcb_window_t window) {
        const x11::XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WindowContextTracker tracker(std::make_unique<RecordingExtractor>(BrowserInspection{false, std::nullopt, {}}),
                                     DesktopEntryIndex({}), {.waitLimit = std::chrono::seconds(10)});
        MainDisplayCapturer capturer(m_clock, tracker.knownPrivateWindows(), kNoOwnWindows, nullptr,
                                     tracker.servedWindows());
        QString why;
        const ServedByPortal servedBy = showServedByPortal(test.serves, vaultClass, &why);
        ASSERT_TRUE(servedBy.program) << why.toStdString();
        const xcb_window_t served = servedBy.window;
        ASSERT_NE(served, 0u);
        const std::unique_ptr<TestProgram> portal = startProgram();
        ASSERT_TRUE(portal);
        const xcb_window_t dialog =
            portal->show(portalDialog(QRect(700, 400, 400, 250), kYellow, served, "GtkFileChooserDialog"));
        ASSERT_NE(dialog, 0u);
        TestWindow front(*m_display, {QRect(1300, 800, 300, 150), kCover, QStringLiteral("PastframeNotes"),
                                      QStringLiteral("Notes"), std::nullopt});
        ASSERT_TRUE(front.show());
        // The user comes to the dialog from the window it serves: a normal window's inspection is
        // known by then.
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, served));
        tracker.currentContext();
        const bool leftOutWhileServed = test.serves != Serves::normalWindow;
        const QPoint inDialog = pastframe::testing::clientRectOf(*m_display, dialog).center();
        if (test.seenBy == SeenBy::front) {
            ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, dialog));
            ASSERT_EQ(filter.shouldSuppressCapture(tracker.currentContext()), leftOutWhileServed);
        } else {
            ASSERT_TRUE(front.activate());
            ASSERT_EQ(at(capturer.capture(options, {}).image, inDialog), leftOutWhileServed ? 0u : rgb(kYellow));
        }
        if (test.withdrawnMeanwhile) {
            xcb_unmap_window(c, dialog);
            xcb_flush(c);
            ASSERT_TRUE(pastframe::testing::waitUntil([&] { return !isViewable(dialog); }));
        }

        ASSERT_TRUE(killClientOf(*m_display, served));
        if (test.withdrawnMeanwhile) {
            // Neither reading sees the dialog while it is away.
            ASSERT_TRUE(front.activate());
            tracker.currentContext();
            capturer.capture(options, {});
            xcb_map_window(c, dialog);
            xcb_flush(c);
            ASSERT_TRUE(pastframe::testing::waitUntil([&] {
                return isViewable(dialog) && pastframe::testing::clientRectOf(*m_display, dialog).contains(inDialog);
            }));
        }

        ASSERT_TRUE(front.activate());
        ASSERT_EQ(at(capturer.capture({}, {}).image, inDialog), rgb(kYellow)) << "the dialog no longer shows";
        EXPECT_EQ(at(capturer.capture(options, {}).image, inDialog), 0u) << "the dialog behind";
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, dialog));
        EXPECT_TRUE(filter.shouldSuppressCapture(tracker.currentContext())) << "the dialog in front";
    }
}

// The dialog's program may open a window of its own for it once the window at the end of its chain
// is gone: the portal's "already exists, replace?" box over its Save dialog, after the browser that
// asked for the dialog hung and its window was killed. That window names the dialog, whose chain now
// ends at a window that no longer exists, yet it shows what the dialog shows (the file's name, the
// page's title): it goes with everything that the dialogs up its chain were seen serving, however
// many lie between and whether or not it was itself seen before, in front and behind alike.
TEST_F(MainDisplayCapturerTest, AWindowOpenedForARememberedDialogGoesWithWhatThatDialogServed) {
    using Serves = PortalServes;
    enum class SeenBy { front, behind };
    struct Case {
        const char* name;
        Serves serves;
        // How the Save dialog was seen serving the window while it lived.
        SeenBy dialogSeenBy;
        // How the new window is judged first: the other reading sees it only after that one kept
        // what it inherited.
        SeenBy newWindowSeenBy;
        // The new window is made for a dialog of the Save dialog (made while the window lived, seen
        // only behind), rather than for the Save dialog itself.
        bool throughAnotherDialog;
    };
    const Case cases[] = {
        {"an excluded application's window, judged in front", Serves::excludedWindow, SeenBy::front, SeenBy::front,
         false},
        {"an excluded application's window, judged behind", Serves::excludedWindow, SeenBy::front, SeenBy::behind,
         false},
        {"an excluded application's window, through another dialog", Serves::excludedWindow, SeenBy::behind,
         SeenBy::front, true},
        {"a private browser window, judged in front", Serves::privateWindow, SeenBy::behind, SeenBy::front, false},
        {"a private browser window, judged behind", Serves::privateWindow, SeenBy::front, SeenBy::behind, false},
        {"a private browser window, through another dialog", Serves::privateWindow, SeenBy::front, SeenBy::behind,
         true},
        {"a normal browser window, judged in front", Serves::normalWindow, SeenBy::behind, SeenBy::front, false},
        {"a normal browser window, through another dialog", Serves::normalWindow, SeenBy::front, SeenBy::behind, true},
    };
    const QString vaultClass = QStringLiteral("PastframeVault");
    const ScreenCaptureOptions options{.excludedBundleIdentifiers = {vaultClass}, .excludePrivateBrowsing = true};
    const PrivacyFilter filter([&] { return PrivacySettings{{vaultClass}, true}; });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WindowContextTracker tracker(std::make_unique<RecordingExtractor>(BrowserInspection{false, std::nullopt, {}}),
                                     DesktopEntryIndex({}), {.waitLimit = std::chrono::seconds(10)});
        MainDisplayCapturer capturer(m_clock, tracker.knownPrivateWindows(), kNoOwnWindows, nullptr,
                                     tracker.servedWindows());
        QString why;
        const ServedByPortal servedBy = showServedByPortal(test.serves, vaultClass, &why);
        ASSERT_TRUE(servedBy.program) << why.toStdString();
        const xcb_window_t served = servedBy.window;
        ASSERT_NE(served, 0u);
        const std::unique_ptr<TestProgram> portal = startProgram();
        ASSERT_TRUE(portal);
        const xcb_window_t dialog =
            portal->show(portalDialog(QRect(600, 80, 400, 250), kYellow, served, "GtkFileChooserDialog"));
        ASSERT_NE(dialog, 0u);
        xcb_window_t between = 0;
        if (test.throughAnotherDialog) {
            between = portal->show(portalDialog(QRect(1100, 80, 300, 200), kRed, dialog, "GtkDialog"));
            ASSERT_NE(between, 0u);
        }
        TestWindow front(*m_display, {QRect(1300, 800, 300, 150), kCover, QStringLiteral("PastframeNotes"),
                                      QStringLiteral("Notes"), std::nullopt});
        ASSERT_TRUE(front.show());
        // The user comes to the dialog from the window it serves: a normal window's inspection is
        // known by then.
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, served));
        tracker.currentContext();
        const bool leftOutWhileServed = test.serves != Serves::normalWindow;
        if (test.dialogSeenBy == SeenBy::front) {
            ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, dialog));
            ASSERT_EQ(filter.shouldSuppressCapture(tracker.currentContext()), leftOutWhileServed);
        } else {
            ASSERT_TRUE(front.activate());
            const QPoint inDialog = pastframe::testing::clientRectOf(*m_display, dialog).center();
            ASSERT_EQ(at(capturer.capture(options, {}).image, inDialog), leftOutWhileServed ? 0u : rgb(kYellow));
        }

        ASSERT_TRUE(killClientOf(*m_display, served));
        const xcb_window_t box = portal->show(
            portalDialog(QRect(600, 600, 350, 150), kBlue, between ? between : dialog, "GtkMessageDialog"));
        ASSERT_NE(box, 0u);
        const QPoint inBox = pastframe::testing::clientRectOf(*m_display, box).center();
        const auto judgedInFront = [&] {
            ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, box));
            EXPECT_TRUE(filter.shouldSuppressCapture(tracker.currentContext())) << "the new window in front";
        };
        const auto judgedBehind = [&] {
            ASSERT_TRUE(front.activate());
            ASSERT_EQ(at(capturer.capture({}, {}).image, inBox), rgb(kBlue)) << "the new window does not show";
            EXPECT_EQ(at(capturer.capture(options, {}).image, inBox), 0u) << "the new window behind";
        };
        if (test.newWindowSeenBy == SeenBy::front) {
            judgedInFront();
            judgedBehind();
        } else {
            judgedBehind();
            judgedInFront();
        }
    }
}

namespace {

// An unmapped window of `display`'s connection under `id`, naming a class and a process when given:
// a window that its program keeps unseen. Any free id of the connection's range will do, also one
// that a window gone from it had, as the server hands a gone client's range to the next client.
// Gone with the object.
class UnseenWindow {
public:
    UnseenWindow(TestDisplay& display, xcb_window_t id, const QString& windowClass, std::optional<uint32_t> pid)
        : m_display(display), m_id(id) {
        xcb_connection_t* c = display.get();
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, display.root(), 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!windowClass.isEmpty()) {
            const QByteArray value = windowClass.toLower().toUtf8() + '\0' + windowClass.toUtf8() + '\0';
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(value.size()), value.constData());
        }
        if (pid)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, display.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                                &*pid);
        sync();
    }
    ~UnseenWindow() {
        xcb_destroy_window(m_display.get(), m_id);
        sync();
    }
    UnseenWindow(const UnseenWindow&) = delete;
    UnseenWindow& operator=(const UnseenWindow&) = delete;
    xcb_window_t id() const { return m_id; }

private:
    // Once the server answered a later request of the connection, it has carried out this one.
    void sync() { free(xcb_get_input_focus_reply(m_display.get(), xcb_get_input_focus(m_display.get()), nullptr)); }

    TestDisplay& m_display;
    xcb_window_t m_id;
};

} // namespace

// A dialog whose window went before anything saw the dialog (Pastframe started after the browser
// that asked for the portal's Save dialog hung and its window was killed) names a window that no
// longer exists, and nothing tells whose it was: while private windows or any application are left
// out, it is left out in front and behind, and stays so once another window takes the gone window's
// id. Once one of the program's own windows takes it (the id range of a gone X client goes to the
// next client that connects), the dialog goes with that window: the program's own in front, black
// behind, whatever is left out.
TEST_F(MainDisplayCapturerTest, ADialogWhoseWindowWentBeforeItWasSeenIsLeftOutWhileAnythingIsLeftOut) {
    // Processes named by the windows only: nothing runs under these numbers.
    constexpr uint32_t kBrowserProcess = 0x7ffff071, kEditorProcess = 0x7ffff072;
    enum class Then { staysGone, takenByAnotherWindow, takenByThisProgram };
    struct Case {
        const char* name;
        ScreenCaptureOptions options;
        Then then;
        bool leftOut;
    };
    const QString vaultClass = QStringLiteral("PastframeVault");
    const Case cases[] = {
        {"private windows left out", {.excludePrivateBrowsing = true}, Then::staysGone, true},
        {"an application excluded", {.excludedBundleIdentifiers = {vaultClass}}, Then::staysGone, true},
        {"nothing left out", {}, Then::staysGone, false},
        {"private windows left out, its id another program's window's since",
         {.excludePrivateBrowsing = true},
         Then::takenByAnotherWindow,
         true},
        {"nothing left out, its id a window of this program's since", {}, Then::takenByThisProgram, false},
    };
    const OwnWindows programClass{AppInfo::bundleIdentifier(), std::nullopt};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const PrivacyFilter filter([&] {
            return PrivacySettings{test.options.excludedBundleIdentifiers, test.options.excludePrivateBrowsing};
        });
        // The browser's X connection, with no other window.
        QString why;
        const std::unique_ptr<TestDisplay> browserSide = TestDisplay::open(&why);
        ASSERT_TRUE(browserSide) << why.toStdString();
        std::optional<UnseenWindow> served;
        served.emplace(*browserSide, xcb_generate_id(browserSide->get()), QStringLiteral("Chromium"), kBrowserProcess);
        const xcb_window_t goneId = served->id();
        const std::unique_ptr<TestProgram> portal = startProgram();
        ASSERT_TRUE(portal);
        const xcb_window_t dialog =
            portal->show(portalDialog(QRect(700, 400, 400, 250), kYellow, goneId, "GtkFileChooserDialog"));
        ASSERT_NE(dialog, 0u);
        served.reset();
        TestWindow front(*m_display, {.rect = QRect(1300, 800, 300, 150),
                                      .colour = kCover,
                                      .windowClass = QStringLiteral("PastframeNotes"),
                                      .netTitle = QStringLiteral("Notes"),
                                      .pid = kEditorProcess});
        ASSERT_TRUE(front.show());
        const QPoint inDialog = pastframe::testing::clientRectOf(*m_display, dialog).center();

        // Started now.
        WindowContextTracker tracker(std::make_unique<RecordingExtractor>(BrowserInspection{false, std::nullopt, {}}),
                                     DesktopEntryIndex({}), {.waitLimit = std::chrono::seconds(10)});
        MainDisplayCapturer capturer(m_clock, tracker.knownPrivateWindows(), programClass, nullptr,
                                     tracker.servedWindows());
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, dialog));
        const CaptureContext seenFirst = tracker.currentContext();
        EXPECT_NE(seenFirst.appBundleIdentifier, AppInfo::bundleIdentifier());
        EXPECT_EQ(filter.shouldSuppressCapture(seenFirst), test.leftOut) << "the dialog in front";
        ASSERT_TRUE(front.activate());
        ASSERT_EQ(at(capturer.capture({}, {}).image, inDialog), rgb(kYellow)) << "the dialog does not show";
        EXPECT_EQ(at(capturer.capture(test.options, {}).image, inDialog), test.leftOut ? 0u : rgb(kYellow))
            << "the dialog behind";
        if (test.then == Then::staysGone)
            continue;

        // This program's window is one of the toolkit's, naming neither class nor process.
        const bool another = test.then == Then::takenByAnotherWindow;
        const UnseenWindow taker(*browserSide, goneId, another ? QStringLiteral("PastframeEditor") : QString(),
                                 another ? std::optional<uint32_t>(kEditorProcess) : std::nullopt);
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, dialog));
        const CaptureContext context = tracker.currentContext();
        if (another) {
            EXPECT_TRUE(filter.shouldSuppressCapture(context)) << "the dialog in front";
        } else {
            EXPECT_EQ(context.appBundleIdentifier, AppInfo::bundleIdentifier()) << "the dialog in front";
        }
        ASSERT_TRUE(front.activate());
        EXPECT_EQ(at(capturer.capture(test.options, {}).image, inDialog), 0u) << "the dialog behind";
    }
}

// When the window that asked the desktop portal for a dialog went before the portal's backend drew
// it (a slow backend, a browser hung and killed meanwhile), the backend cannot attach the dialog to
// it and shows it transient for no window: nothing tells whose it is, yet it shows what that window
// gave it (the page's title as the file's name). A window of the backend's program (its process
// runs a program of the backend's name) that serves no window is left out in front and behind
// while private windows or any application are left out, and so is a box it opens over that
// dialog; one attached to a live window is judged by that window.
TEST_F(MainDisplayCapturerTest, APortalDialogThatServesNoWindowIsLeftOutWhileAnythingIsLeftOut) {
    constexpr uint32_t kEditorProcess = 0x7ffff081;
    enum class Serves { none, noneThroughItsBox, liveWindow };
    struct Case {
        const char* name;
        ScreenCaptureOptions options;
        Serves serves;
        bool leftOut;
    };
    const QString vaultClass = QStringLiteral("PastframeVault");
    const Case cases[] = {
        {"private windows left out", {.excludePrivateBrowsing = true}, Serves::none, true},
        {"an application excluded", {.excludedBundleIdentifiers = {vaultClass}}, Serves::none, true},
        {"nothing left out", {}, Serves::none, false},
        {"its box, private windows left out", {.excludePrivateBrowsing = true}, Serves::noneThroughItsBox, true},
        {"attached to a live window, everything left out",
         {.excludedBundleIdentifiers = {vaultClass}, .excludePrivateBrowsing = true},
         Serves::liveWindow,
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const PrivacyFilter filter([&] {
            return PrivacySettings{test.options.excludedBundleIdentifiers, test.options.excludePrivateBrowsing};
        });
        TestWindow editor(*m_display, {.rect = QRect(100, 80, 400, 300),
                                       .colour = kGreen,
                                       .windowClass = QStringLiteral("PastframeEditor"),
                                       .netTitle = QStringLiteral("Editor"),
                                       .pid = kEditorProcess});
        ASSERT_TRUE(editor.show());
        QString why;
        const std::unique_ptr<TestProgram> portal = TestProgram::start(
            QStringLiteral(TEST_PROGRAM_PATH), &why, {.programName = QStringLiteral("xdg-desktop-portal-gtk")});
        ASSERT_TRUE(portal) << why.toStdString();
        const xcb_window_t dialog = portal->show(portalDialog(
            QRect(700, 400, 400, 250), kYellow,
            test.serves == Serves::liveWindow ? std::optional(editor.id()) : std::nullopt, "GtkFileChooserDialog"));
        ASSERT_NE(dialog, 0u);
        xcb_window_t judged = dialog;
        QColor colour = kYellow;
        if (test.serves == Serves::noneThroughItsBox) {
            judged = portal->show(portalDialog(QRect(700, 700, 350, 150), kBlue, dialog, "GtkMessageDialog"));
            ASSERT_NE(judged, 0u);
            colour = kBlue;
        }
        TestWindow front(*m_display, {.rect = QRect(1300, 800, 300, 150),
                                      .colour = kCover,
                                      .windowClass = QStringLiteral("PastframeNotes"),
                                      .netTitle = QStringLiteral("Notes"),
                                      .pid = kEditorProcess});
        ASSERT_TRUE(front.show());
        const QPoint inJudged = pastframe::testing::clientRectOf(*m_display, judged).center();

        // Each reading on its own: neither learns of the window from the other.
        WindowContextTracker tracker(std::make_unique<RecordingExtractor>(BrowserInspection{false, std::nullopt, {}}),
                                     DesktopEntryIndex({}), {.waitLimit = std::chrono::seconds(10)});
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, judged));
        EXPECT_EQ(filter.shouldSuppressCapture(tracker.currentContext()), test.leftOut) << "the dialog in front";
        MainDisplayCapturer capturer(m_clock, nullptr, kNoOwnWindows);
        ASSERT_TRUE(front.activate());
        ASSERT_EQ(at(capturer.capture({}, {}).image, inJudged), rgb(colour)) << "the dialog does not show";
        const QImage image = capturer.capture(test.options, {}).image;
        EXPECT_EQ(at(image, inJudged), test.leftOut ? 0u : rgb(colour)) << "the dialog behind";
        EXPECT_EQ(at(image, editor.clientRect().center()), rgb(kGreen)) << "the editor behind";
    }
}

// At a start nothing is known yet of the browser windows behind the one in front: the first
// screenshot has them inspected and waits for the answers, so that a normal one shows in it as on
// the screen. A private one, and one whose private state stays unknown, are still left out.
TEST_F(MainDisplayCapturerTest, TheFirstScreenshotShowsABrowserWindowBehindOnceInspected) {
    struct Row {
        const char* name;
        BrowserInspection answer;
        bool black;
    };
    const Row rows[] = {
        {"not private", {false, std::nullopt, BrowserInspectionGap::none}, false},
        {"private", {true, std::nullopt, BrowserInspectionGap::none}, true},
        {"unknown", {std::nullopt, std::nullopt, BrowserInspectionGap::accessibilityOff}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto owned = std::make_unique<RecordingExtractor>(row.answer);
        RecordingExtractor& extractor = *owned;
        MainDisplayCapturer capturer(
            m_clock, std::make_shared<BrowserInspectionCache>(std::move(owned), BrowserInspectionCache::Options{}),
            kNoOwnWindows);
        TestWindow behind(*m_display, {QRect(200, 150, 500, 400), kBlue, QStringLiteral("Chromium"),
                                       QStringLiteral("Field report - Chromium"), std::nullopt});
        ASSERT_TRUE(behind.show());
        TestWindow front(*m_display, {QRect(650, 300, 500, 400), kRed, QStringLiteral("PastframeEditor"),
                                      QStringLiteral("Notes"), std::nullopt});
        ASSERT_TRUE(front.show());
        ASSERT_TRUE(front.activate());
        const QPoint inBehind = behind.clientRect().topLeft() + QPoint(20, 20);
        ASSERT_FALSE(front.frameRect().contains(inBehind));

        const QImage first = capturer.capture({.excludePrivateBrowsing = true}, CaptureContext::empty()).image;
        EXPECT_EQ(at(first, inBehind), row.black ? 0u : rgb(kBlue));
        EXPECT_EQ(at(first, front.clientRect().center()), rgb(kRed));
        ASSERT_EQ(extractor.asked().size(), 1u);
        EXPECT_EQ(extractor.asked().front().windowID, behind.id());
    }
}

namespace {

const QColor kPage(240, 240, 235);
const QString kSecretClass = QStringLiteral("PastframeSecret");
const ScreenCaptureOptions kHideSecret{.excludedBundleIdentifiers = {kSecretClass}};

// A page that repaints only when the test says so, as a browser busy elsewhere does.
TestWindow::Spec slowPage(QRect rect) {
    return {.rect = rect,
            .colour = kPage,
            .windowClass = QStringLiteral("PastframeSlowPage"),
            .netTitle = QStringLiteral("Slow page"),
            .paintsBackground = false};
}

const QString kSecretInstance = QStringLiteral("pastframe-secret");

TestWindow::Spec secretWindow(QRect rect) {
    return {.rect = rect,
            .colour = kSecret,
            .windowClass = kSecretClass,
            .netTitle = QStringLiteral("Secret"),
            .pid = kSecretProcess,
            .instanceName = kSecretInstance};
}

} // namespace

// Other tests of the session may put a window over the spot for a moment (widget tests show real
// windows there): a scenario whose stale pixels are not on screen is set up again, a few times.
constexpr int kSetUps = 3;

TEST_F(MainDisplayCapturerTest, AWindowRaisedOverAnExcludedOneIsBlackUntilItRepaints) {
    // An exclusion by the secret window's instance name hides as much as one by its class.
    const ScreenCaptureOptions byInstance{.excludedBundleIdentifiers = {kSecretInstance}};
    for (const ScreenCaptureOptions& hide : {kHideSecret, byInstance})
        for (int setUp = 1;; ++setUp) {
            SCOPED_TRACE(hide.excludedBundleIdentifiers.values().join(QLatin1Char(',')).toStdString());
            const QRect area(200, 150, 500, 350);
            TestWindow page(*m_display, slowPage(area));
            ASSERT_TRUE(page.show());
            page.fill(kPage);
            TestWindow secret(*m_display, secretWindow(area));
            ASSERT_TRUE(secret.show());
            ASSERT_TRUE(secret.activate());
            const QPoint inside = secret.clientRect().center();
            ASSERT_TRUE(page.clientRect().contains(inside));
            MainDisplayCapturer capturer{m_clock, nullptr, kNoOwnWindows};
            EXPECT_EQ(at(capturer.capture(hide, {}).image, inside), 0u);

            // The window list now says the page is in front; the screen still shows the secret window.
            ASSERT_TRUE(page.activate());
            if (share(capturer.capture({}, {}).image, inside, kSecret) < 0.9) {
                ASSERT_LT(setUp, kSetUps)
                    << "the page repainted by itself, or something else is at " << inside.x() << "," << inside.y();
                continue;
            }
            for (int capture = 0; capture < 2; ++capture)
                EXPECT_EQ(at(capturer.capture(hide, {}).image, inside), 0u) << "capture " << capture;

            page.fill(kPage);
            const CaptureSnapshot repainted = capturer.capture(hide, {});
            EXPECT_EQ(at(repainted.image, inside), rgb(kPage));
            EXPECT_FALSE(repainted.layout.masked.intersects(page.clientRect().translated(-m_rect.topLeft())));
            break;
        }
}

namespace {

// What the engine read of the window in front before the screenshot.
CaptureContext inFront(uint32_t window) {
    CaptureContext context;
    context.windowID = window;
    return context;
}

} // namespace

TEST_F(MainDisplayCapturerTest, AWindowRaisedOverAnotherIsNotYetDrawnUntilItRepaints) {
    // Nothing is left out: a screenshot whose window in front still shows what another window
    // left there must not go under the front window's name.
    for (int setUp = 1;; ++setUp) {
        const QRect area(200, 150, 500, 350);
        TestWindow page(*m_display, slowPage(area));
        ASSERT_TRUE(page.show());
        page.fill(kPage);
        TestWindow terminal(*m_display, {.rect = area,
                                         .colour = kCover,
                                         .windowClass = QStringLiteral("PastframeTerminal"),
                                         .netTitle = QStringLiteral("Terminal")});
        ASSERT_TRUE(terminal.show());
        ASSERT_TRUE(terminal.activate());
        const QPoint inside = terminal.clientRect().center();
        MainDisplayCapturer capturer{m_clock, nullptr, kNoOwnWindows};
        EXPECT_FALSE(capturer.capture({}, inFront(terminal.id())).frontWindowNotYetDrawn);

        ASSERT_TRUE(page.activate());
        const CaptureContext front = inFront(page.id());
        const CaptureSnapshot raised = capturer.capture({}, front);
        if (share(raised.image, inside, kCover) < 0.9) {
            ASSERT_LT(setUp, kSetUps) << "the page repainted by itself, or something else is at " << inside.x() << ","
                                      << inside.y();
            continue;
        }
        EXPECT_TRUE(raised.frontWindowNotYetDrawn) << "the terminal's pixels would be stored as the page";
        EXPECT_FALSE(capturer.capture({}, {}).frontWindowNotYetDrawn) << "only the window in front counts";

        page.fill(kPage);
        const CaptureSnapshot drawn = capturer.capture({}, front);
        EXPECT_EQ(at(drawn.image, inside), rgb(kPage));
        EXPECT_FALSE(drawn.frontWindowNotYetDrawn);
        break;
    }
}

TEST_F(MainDisplayCapturerTest, WhatAWindowLeftBeforeTheFirstCaptureIsBlackUntilRepainted) {
    // The page is raised over the excluded window before any capture watched the screen: the
    // stacking said nothing of it when the watching began, yet the screen still shows the secret.
    for (int setUp = 1;; ++setUp) {
        const QRect area(200, 150, 500, 350);
        TestWindow page(*m_display, slowPage(area));
        ASSERT_TRUE(page.show());
        page.fill(kPage);
        TestWindow secret(*m_display, secretWindow(area));
        ASSERT_TRUE(secret.show());
        ASSERT_TRUE(secret.activate());
        ASSERT_TRUE(page.activate());
        const QPoint inside = secret.clientRect().center();
        MainDisplayCapturer capturer{m_clock, nullptr, kNoOwnWindows};
        if (share(capturer.capture({}, {}).image, inside, kSecret) < 0.9) {
            ASSERT_LT(setUp, kSetUps) << "the page repainted by itself, or something else is at " << inside.x() << ","
                                      << inside.y();
            continue;
        }
        EXPECT_EQ(at(capturer.capture(kHideSecret, {}).image, inside), 0u);

        page.fill(kPage);
        EXPECT_EQ(at(capturer.capture(kHideSecret, {}).image, inside), rgb(kPage));
        break;
    }
}

TEST_F(MainDisplayCapturerTest, AnExcludedWindowLeavesNothingOfItselfWhereItWas) {
    // Moved away, closed before any capture saw it, or hidden from a capture that hides nothing
    // else but private windows: wherever the page has not repainted, it is black.
    enum class Leaving { moves, closesUnseen, movesWithOnlyPrivateWindowsHidden };
    for (const Leaving leaving : {Leaving::moves, Leaving::closesUnseen, Leaving::movesWithOnlyPrivateWindowsHidden})
        for (int setUp = 1;; ++setUp) {
            SCOPED_TRACE(int(leaving));
            MainDisplayCapturer capturer{m_clock, nullptr, kNoOwnWindows};
            const ScreenCaptureOptions options =
                leaving == Leaving::movesWithOnlyPrivateWindowsHidden
                    ? ScreenCaptureOptions{.excludedBundleIdentifiers = {kSecretClass}, .excludePrivateBrowsing = true}
                    : kHideSecret;
            // Watched from before the page shows: what the screen showed before the watching
            // began stays black until repainted, and this page repaints only when told.
            capturer.capture({}, {});
            TestWindow page(*m_display, slowPage(QRect(100, 100, 1000, 500)));
            ASSERT_TRUE(page.show());
            page.fill(kPage);
            if (leaving == Leaving::closesUnseen) {
                EXPECT_FALSE(capturer.capture(options, {})
                                 .layout.masked.intersects(page.clientRect().translated(-m_rect.topLeft())));
            }
            auto secret = std::make_unique<TestWindow>(*m_display, secretWindow(QRect(150, 200, 250, 200)));
            ASSERT_TRUE(secret->show());
            ASSERT_TRUE(secret->activate());
            const QPoint left = secret->clientRect().center();
            if (leaving != Leaving::closesUnseen) {
                EXPECT_EQ(at(capturer.capture(options, {}).image, left), 0u);
            }

            QPoint now;
            if (leaving == Leaving::closesUnseen) {
                secret.reset();
            } else {
                ASSERT_TRUE(secret->moveTo(secret->frameRect().topLeft() + QPoint(450, 0)));
                now = secret->clientRect().center();
                ASSERT_FALSE(QRect(left - QPoint(130, 110), left + QPoint(130, 110)).contains(now));
            }
            if (share(capturer.capture({}, {}).image, left, kSecret) < 0.9) {
                ASSERT_LT(setUp, kSetUps)
                    << "the page repainted by itself, or something else is at " << left.x() << "," << left.y();
                continue;
            }
            const QImage image = capturer.capture(options, {}).image;
            EXPECT_EQ(at(image, left), 0u);
            if (secret) {
                EXPECT_EQ(at(image, now), 0u);
            }

            page.fill(kPage);
            const QImage repainted = capturer.capture(options, {}).image;
            EXPECT_EQ(at(repainted, left), rgb(kPage));
            if (secret) {
                EXPECT_EQ(at(repainted, now), 0u);
            }
            break;
        }
}

namespace {

// A program that draws its window whenever the server says it was exposed, and takes its time
// about it, as a browser busy elsewhere does. It listens on a connection of its own.
class SlowPainter {
public:
    SlowPainter(xcb_window_t window, QColor colour, std::chrono::milliseconds delay)
        : m_connection(xcb_connect(nullptr, nullptr)), m_window(window), m_delay(delay) {
        m_pixel = (uint32_t(colour.red()) << 16) | (uint32_t(colour.green()) << 8) | uint32_t(colour.blue());
        const uint32_t mask[] = {XCB_EVENT_MASK_EXPOSURE};
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, mask);
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_thread = std::thread([this] { run(); });
    }
    ~SlowPainter() {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_connection);
    }
    int drawings() const { return m_drawings; }

private:
    void run() {
        while (!m_stop) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const bool lastExposure =
                (event->response_type & 0x7f) == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t*>(event)->count == 0;
            free(event);
            if (!lastExposure)
                continue;
            std::this_thread::sleep_for(m_delay);
            const xcb_gcontext_t gc = xcb_generate_id(m_connection);
            xcb_create_gc(m_connection, gc, m_window, XCB_GC_FOREGROUND, &m_pixel);
            const xcb_rectangle_t all{0, 0, 4000, 4000};
            xcb_poly_fill_rectangle(m_connection, m_window, gc, 1, &all);
            xcb_free_gc(m_connection, gc);
            free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
            ++m_drawings;
        }
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    std::chrono::milliseconds m_delay;
    uint32_t m_pixel = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_drawings = 0;
    std::thread m_thread;
};

} // namespace

TEST_F(MainDisplayCapturerTest, TheFirstScreenshotShowsTheWindowsDrawnAgainByTheirPrograms) {
    // The watching of the screen begins with the first screenshot and has every window repaint:
    // the server paints the page's background at once, its program draws the page a moment later.
    // Whether what it hides is left out or not, the screenshot shows the page as drawn.
    const QColor kBackground(90, 90, 90);
    for (const ScreenCaptureOptions& options : {ScreenCaptureOptions{}, kHideSecret}) {
        SCOPED_TRACE(options.excludedBundleIdentifiers.isEmpty() ? "hiding nothing" : "hiding a window");
        TestWindow page(*m_display, {.rect = QRect(300, 200, 600, 400),
                                     .colour = kBackground,
                                     .windowClass = QStringLiteral("PastframeDrawnPage"),
                                     .netTitle = QStringLiteral("Drawn page")});
        SlowPainter painter(page.id(), kPage, std::chrono::milliseconds(400));
        ASSERT_TRUE(page.show());
        ASSERT_TRUE(page.activate());
        ASSERT_TRUE(pastframe::testing::waitUntil([&] { return painter.drawings() > 0; }));
        const int drawn = painter.drawings();

        MainDisplayCapturer capturer{m_clock, nullptr, kNoOwnWindows};
        const CaptureSnapshot first = capturer.capture(options, {});
        EXPECT_GT(painter.drawings(), drawn) << "the page was not asked to draw itself again";
        EXPECT_GT(share(first.image, page.clientRect().center(), kPage), 0.9);
        EXPECT_FALSE(first.layout.masked.intersects(page.clientRect().translated(-m_rect.topLeft())));
    }
}

TEST_F(MainDisplayCapturerTest, AWindowWhoseProgramsPartIsCoveredIsNotWaitedFor) {
    // Only the frame's title bar shows: the program's window is under a popup, is not exposed, and
    // draws nothing when every window is asked to repaint. The first screenshot does not wait for it.
    TestWindow covered(*m_display, {.rect = QRect(300, 200, 500, 300),
                                    .colour = kBlue,
                                    .windowClass = QStringLiteral("PastframeCoveredPage"),
                                    .netTitle = QStringLiteral("Covered page")});
    SlowPainter painter(covered.id(), kPage, std::chrono::milliseconds(0));
    ASSERT_TRUE(covered.show());
    ASSERT_TRUE(pastframe::testing::waitUntil([&] { return painter.drawings() > 0; }));
    const QRect client = covered.clientRect();
    if (covered.frameRect() == client)
        GTEST_SKIP() << "the window manager gave the window no frame";
    TestWindow popup(*m_display, {.rect = client.adjusted(-4, -4, 4, 4),
                                  .colour = kCover,
                                  .windowClass = QStringLiteral("PastframeCover"),
                                  .overrideRedirect = true});
    ASSERT_TRUE(popup.show());

    pastframe::testing::LogCapture log;
    MainDisplayCapturer capturer{m_clock, nullptr, kNoOwnWindows};
    const CaptureSnapshot first = capturer.capture({}, {});
    EXPECT_EQ(at(first.image, client.center()), rgb(kCover));
    EXPECT_TRUE(log.eventsThatMatter().filter(QStringLiteral("had not drawn")).isEmpty())
        << log.eventsThatMatter().join(QLatin1Char('\n')).toStdString();
}

// The other applications' windows come from programs of their own, as they would: the server knows
// which X client made a window, and a window that names no process goes with that client's.
TEST_F(MainDisplayCapturerTest, APopupWithoutAClassGoesWithItsOwner) {
    // Processes named by the windows only: nothing runs under these numbers.
    constexpr uint32_t kVaultProcess = 0x7ffff001, kSharedProcess = 0x7ffff002, kOtherProcess = 0x7ffff003;
    struct Case {
        const char* name;
        bool vaultRuns;
        std::optional<uint32_t> pid;
        enum class Hint { none, transientForVault, leaderIsVault, transientForEditor, transientForBrowser } hint;
        // Made by the editor's program (this one), or by a program that shows nothing else.
        bool madeByLoneProgram;
        ScreenCaptureOptions options;
        bool hidden;
    };
    const ScreenCaptureOptions hideVault{.excludedBundleIdentifiers = {QStringLiteral("PastframeVault")}};
    const QString kVaultInstance = QStringLiteral("pastframe-vault");
    const ScreenCaptureOptions hideVaultByInstance{.excludedBundleIdentifiers = {kVaultInstance}};
    using Hint = Case::Hint;
    const Case cases[] = {
        {"its process is the excluded application's", true, kVaultProcess, Hint::none, false, hideVault, true},
        {"its process also shows another application", true, kSharedProcess, Hint::none, false, hideVault, true},
        {"transient for an excluded window", true, std::nullopt, Hint::transientForVault, false, hideVault, true},
        {"transient for a window excluded by its instance name", true, std::nullopt, Hint::transientForVault, false,
         hideVaultByInstance, true},
        {"its process is that of an application excluded by its instance name", true, kVaultProcess, Hint::none, false,
         hideVaultByInstance, true},
        {"led by an excluded window", true, std::nullopt, Hint::leaderIsVault, false, hideVault, true},
        {"owner unknown while the excluded application runs", true, std::nullopt, Hint::none, true, hideVault, true},
        {"owner unknown, the excluded application not running", false, std::nullopt, Hint::none, true, hideVault,
         false},
        {"naming nothing, made by another application while the excluded one runs", true, std::nullopt, Hint::none,
         false, hideVault, false},
        {"transient for another application's window", true, std::nullopt, Hint::transientForEditor, false, hideVault,
         false},
        {"another application's process", true, kOtherProcess, Hint::none, false, hideVault, false},
        {"transient for a browser window not known to be private",
         false,
         std::nullopt,
         Hint::transientForBrowser,
         false,
         {.excludePrivateBrowsing = true},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::unique_ptr<TestProgram> others = startProgram();
        ASSERT_TRUE(others);
        xcb_window_t vault = 0;
        if (test.vaultRuns) {
            vault = others->show({.rect = QRect(1300, 100, 300, 200),
                                  .colour = kSecret,
                                  .windowClass = QStringLiteral("PastframeVault"),
                                  .netTitle = QStringLiteral("Vault"),
                                  .pid = kVaultProcess,
                                  .instanceName = kVaultInstance});
            ASSERT_NE(vault, 0u);
        }
        TestWindow editor(*m_display, {.rect = QRect(100, 100, 600, 500),
                                       .colour = kCover,
                                       .windowClass = QStringLiteral("PastframeEditor"),
                                       .netTitle = QStringLiteral("Editor"),
                                       .pid = kOtherProcess});
        ASSERT_TRUE(editor.show());
        // A second application of the shared process, beside the vault.
        ASSERT_NE(others->show({.rect = QRect(1300, 500, 200, 100),
                                .colour = kGreen,
                                .windowClass = QStringLiteral("PastframeHelper"),
                                .netTitle = QStringLiteral("Helper"),
                                .pid = kSharedProcess}),
                  0u);
        if (test.vaultRuns) {
            ASSERT_NE(others->show({.rect = QRect(1550, 500, 200, 100),
                                    .colour = kSecret,
                                    .windowClass = QStringLiteral("PastframeVault"),
                                    .netTitle = QStringLiteral("Vault"),
                                    .pid = kSharedProcess,
                                    .instanceName = kVaultInstance}),
                      0u);
        }
        const xcb_window_t browser = others->show({.rect = QRect(800, 700, 300, 200),
                                                   .colour = kBlue,
                                                   .windowClass = QStringLiteral("Chromium"),
                                                   .netTitle = QStringLiteral("A page - Chromium")});
        ASSERT_NE(browser, 0u);
        ASSERT_TRUE(editor.activate());

        TestWindow::Spec popupSpec{.rect = QRect(300, 250, 220, 140),
                                   .colour = kYellow,
                                   .windowClass = QString(),
                                   .setPid = test.pid.has_value(),
                                   .pid = test.pid,
                                   .overrideRedirect = true};
        if (test.hint == Hint::transientForVault)
            popupSpec.transientFor = vault;
        if (test.hint == Hint::leaderIsVault)
            popupSpec.clientLeader = vault;
        if (test.hint == Hint::transientForEditor)
            popupSpec.transientFor = editor.id();
        if (test.hint == Hint::transientForBrowser)
            popupSpec.transientFor = browser;
        std::unique_ptr<TestProgram> lone;
        std::unique_ptr<TestWindow> popup;
        if (test.madeByLoneProgram) {
            lone = startProgram();
            ASSERT_TRUE(lone);
            ASSERT_NE(lone->show(popupSpec), 0u);
        } else {
            popup = std::make_unique<TestWindow>(*m_display, popupSpec);
            ASSERT_TRUE(popup->show());
        }
        const QPoint inPopup = popupSpec.rect.center();
        ASSERT_EQ(at(m_capturer.capture({}, {}).image, inPopup), rgb(kYellow));
        EXPECT_EQ(at(m_capturer.capture(test.options, {}).image, inPopup), test.hidden ? 0u : rgb(kYellow));
    }
}

// A popup that names no process, no window it is transient for and no leader (a toolkit's own, a
// program that never sets _NET_WM_PID) goes with the program that made it, as the server knows it:
// over another application's window it is black when that program is an excluded application's,
// and shows when it is another application's.
TEST_F(MainDisplayCapturerTest, AWindowThatNamesNoOwnerGoesWithTheProgramThatMadeIt) {
    constexpr uint32_t kEditorProcess = 0x7ffff060;
    struct Case {
        const char* name;
        bool vaultNamesItsProcess;
        bool madeByVault;
        int connection;
        QString popupClass; // empty: none
        bool hidden;
    };
    const QString helper = QStringLiteral("Helper");
    const Case cases[] = {
        {"of a class of its own, made by the excluded application", true, true, 0, helper, true},
        {"of a class of its own, made by the excluded application whose windows name no process", false, true, 0,
         helper, true},
        {"of a class of its own, made on another connection of the excluded application's process", true, true, 1,
         helper, true},
        {"without a class, made by the excluded application", false, true, 0, QString(), true},
        {"of a class of its own, made by another application", true, false, 0, helper, false},
        {"without a class, made by another application", true, false, 0, QString(), false},
    };
    const ScreenCaptureOptions hideVault{.excludedBundleIdentifiers = {QStringLiteral("PastframeVault")}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::unique_ptr<TestProgram> vault = startProgram();
        const std::unique_ptr<TestProgram> notes = startProgram();
        ASSERT_TRUE(vault && notes);
        ASSERT_NE(vault->show({.rect = QRect(1300, 100, 300, 200),
                               .colour = kSecret,
                               .windowClass = QStringLiteral("PastframeVault"),
                               .netTitle = QStringLiteral("Vault"),
                               .setPid = test.vaultNamesItsProcess}),
                  0u);
        ASSERT_NE(notes->show({.rect = QRect(1300, 500, 300, 200),
                               .colour = kGreen,
                               .windowClass = QStringLiteral("PastframeNotes"),
                               .netTitle = QStringLiteral("Notes")}),
                  0u);
        TestWindow editor(*m_display, {.rect = QRect(100, 100, 600, 500),
                                       .colour = kCover,
                                       .windowClass = QStringLiteral("PastframeEditor"),
                                       .netTitle = QStringLiteral("Editor"),
                                       .pid = kEditorProcess});
        ASSERT_TRUE(editor.show());
        ASSERT_TRUE(editor.activate());

        const TestWindow::Spec popup{.rect = QRect(300, 250, 220, 140),
                                     .colour = kYellow,
                                     .windowClass = test.popupClass,
                                     .netTitle = QStringLiteral("Unlock"),
                                     .setPid = false,
                                     .overrideRedirect = true};
        ASSERT_NE((test.madeByVault ? *vault : *notes).show(popup, test.connection), 0u);
        const QPoint inPopup = popup.rect.center();
        ASSERT_EQ(at(m_capturer.capture({}, {}).image, inPopup), rgb(kYellow));
        const CaptureSnapshot snapshot = m_capturer.capture(hideVault, {});
        EXPECT_EQ(at(snapshot.image, inPopup), test.hidden ? 0u : rgb(kYellow));
        // Only the popup went black: the editor around it shows.
        EXPECT_EQ(at(snapshot.image, QPoint(150, 550)), rgb(kCover));
    }
}

TEST_F(MainDisplayCapturerTest, TheProgramsOwnWindowsAreBlackWhileAnotherApplicationIsActive) {
    // The program stands for a process nothing runs under, or for this very process when a window
    // is known to be its own only by the connection that made it.
    constexpr uint32_t kProgramProcess = 0x7ffff030, kEditorProcess = 0x7ffff031, kTipProcess = 0x7ffff032;
    const QString programClass = AppInfo::bundleIdentifier();
    struct Case {
        const char* name;
        QString windowClass; // empty: none
        std::optional<uint32_t> pid;
        bool overrideRedirect;
        bool transientForProgramWindow;
        bool programIsThisProcess;
        bool hidden;
    };
    const Case cases[] = {
        {"of the program's class", programClass, kEditorProcess, false, false, false, true},
        {"naming the program's process, with the toolkit's class", QStringLiteral("Pastframe"), kProgramProcess, false,
         false, false, true},
        {"a menu naming the program's process", QStringLiteral("Pastframe"), kProgramProcess, true, false, false, true},
        {"a menu naming nothing, made by the program", QString(), std::nullopt, true, false, true, true},
        {"a tooltip of a class of its own, transient for a window of the program", QStringLiteral("PastframeTip"),
         kTipProcess, true, true, false, true},
        {"another application's window", QStringLiteral("PastframeOther"), kTipProcess, false, false, false, false},
        {"a menu naming nothing, made by another program", QString(), std::nullopt, true, false, false, false},
    };
    MainDisplayCapturer capturer(m_clock, nullptr, {programClass, kProgramProcess});
    MainDisplayCapturer thisProcess(m_clock, nullptr, {programClass, uint32_t(getpid())});
    // Watching from now on: what the screen showed before counts as unknown until repainted.
    capturer.capture({}, {});
    thisProcess.capture({}, {});
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWindow editor(*m_display, {.rect = QRect(100, 100, 500, 400),
                                       .colour = kCover,
                                       .windowClass = QStringLiteral("PastframeEditor"),
                                       .netTitle = QStringLiteral("Editor"),
                                       .pid = kEditorProcess});
        ASSERT_TRUE(editor.show());
        std::unique_ptr<TestWindow> settings;
        if (test.transientForProgramWindow) {
            settings = std::make_unique<TestWindow>(*m_display, TestWindow::Spec{.rect = QRect(1300, 100, 300, 200),
                                                                                 .colour = kGreen,
                                                                                 .windowClass = programClass,
                                                                                 .netTitle = QStringLiteral("Settings"),
                                                                                 .pid = kProgramProcess});
            ASSERT_TRUE(settings->show());
        }
        TestWindow::Spec spec{.rect = QRect(800, 300, 220, 140),
                              .colour = kYellow,
                              .windowClass = test.windowClass,
                              .netTitle = QStringLiteral("Own"),
                              .setPid = test.pid.has_value(),
                              .pid = test.pid,
                              .overrideRedirect = test.overrideRedirect};
        if (settings)
            spec.transientFor = settings->id();
        TestWindow window(*m_display, spec);
        ASSERT_TRUE(window.show());
        ASSERT_TRUE(editor.activate());
        const QPoint inWindow = window.clientRect().center();
        ASSERT_EQ(at(m_capturer.capture({}, {}).image, inWindow), rgb(kYellow));

        // Nothing asked to be left out: the program's windows are left out all the same.
        const CaptureSnapshot snapshot = (test.programIsThisProcess ? thisProcess : capturer).capture({}, {});
        EXPECT_EQ(at(snapshot.image, inWindow), test.hidden ? 0u : rgb(kYellow));
        EXPECT_EQ(snapshot.layout.masked.contains(inWindow - m_rect.topLeft()), test.hidden);
    }
}

TEST_F(MainDisplayCapturerTest, AWindowOfAnExcludedApplicationIsBlackWhateverItsOwnClass) {
    // Processes named by the windows only: nothing runs under these numbers.
    constexpr uint32_t kVaultProcess = 0x7ffff040, kEditorProcess = 0x7ffff041, kOtherProcess = 0x7ffff042;
    enum class Hint { none, transientForVault, leaderIsVault, transientForEditor };
    struct Case {
        const char* name;
        Hint hint;
        uint32_t pid;
        bool overrideRedirect;
        bool hidden;
    };
    const Case cases[] = {
        {"a dialog transient for the excluded window, of its process", Hint::transientForVault, kVaultProcess, false,
         true},
        {"a dialog transient for the excluded window, of another process", Hint::transientForVault, kOtherProcess,
         false, true},
        {"a popup of the excluded application's process", Hint::none, kVaultProcess, true, true},
        {"a window led by the excluded window", Hint::leaderIsVault, kOtherProcess, false, true},
        {"a window of another process", Hint::none, kOtherProcess, false, false},
        {"a dialog transient for another application's window", Hint::transientForEditor, kOtherProcess, false, false},
    };
    const ScreenCaptureOptions hideVault{.excludedBundleIdentifiers = {QStringLiteral("PastframeVault")}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWindow vault(*m_display, {.rect = QRect(1300, 100, 300, 200),
                                      .colour = kSecret,
                                      .windowClass = QStringLiteral("PastframeVault"),
                                      .netTitle = QStringLiteral("Vault"),
                                      .pid = kVaultProcess});
        ASSERT_TRUE(vault.show());
        TestWindow editor(*m_display, {.rect = QRect(100, 100, 500, 400),
                                       .colour = kCover,
                                       .windowClass = QStringLiteral("PastframeEditor"),
                                       .netTitle = QStringLiteral("Editor"),
                                       .pid = kEditorProcess});
        ASSERT_TRUE(editor.show());
        TestWindow::Spec spec{.rect = QRect(800, 300, 220, 140),
                              .colour = kYellow,
                              .windowClass = QStringLiteral("Helper"),
                              .netTitle = QStringLiteral("Unlock"),
                              .pid = test.pid,
                              .overrideRedirect = test.overrideRedirect};
        if (test.hint == Hint::transientForVault)
            spec.transientFor = vault.id();
        if (test.hint == Hint::leaderIsVault)
            spec.clientLeader = vault.id();
        if (test.hint == Hint::transientForEditor)
            spec.transientFor = editor.id();
        TestWindow helper(*m_display, spec);
        ASSERT_TRUE(helper.show());
        ASSERT_TRUE(editor.activate());
        const QPoint inHelper = helper.clientRect().center();
        ASSERT_EQ(at(m_capturer.capture({}, {}).image, inHelper), rgb(kYellow));
        EXPECT_EQ(at(m_capturer.capture(hideVault, {}).image, inHelper), test.hidden ? 0u : rgb(kYellow));
    }
}

TEST_F(MainDisplayCapturerTest, AWindowEmbeddedInAnotherApplicationsIsJudgedByItsOwnClass) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm is not installed (scripts/setup.sh installs it)";
    TestWindow host(*m_display, {.rect = QRect(200, 150, 700, 450),
                                 .colour = kCover,
                                 .windowClass = QStringLiteral("PastframeHost"),
                                 .netTitle = QStringLiteral("Host"),
                                 .pid = 0x7ffff050});
    ASSERT_TRUE(host.show());
    ASSERT_TRUE(host.activate());
    // A terminal of the excluded application's class inside the host, all of it in the secret colour.
    const QString secret = QStringLiteral("rgb:c8/00/c8");
    QProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-into"), QString::number(host.id()), QStringLiteral("-class"),
                    QStringLiteral("PastframeVault"), QStringLiteral("-geometry"), QStringLiteral("40x10+40+40"),
                    QStringLiteral("-bg"), secret, QStringLiteral("-fg"), secret, QStringLiteral("-cr"), secret,
                    QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("600")});
    const auto stop = qScopeGuard([&] {
        terminal.kill();
        terminal.waitForFinished(5000);
    });
    const QPoint inTerminal = host.clientRect().topLeft() + QPoint(40 + 100, 40 + 60);
    const QPoint hostOnly = host.clientRect().bottomRight() - QPoint(20, 20);
    ASSERT_TRUE(pastframe::testing::waitUntil(
        [&] { return at(m_capturer.capture({}, {}).image, inTerminal) == rgb(kSecret); }, 20.0))
        << "the embedded terminal did not show";

    struct Case {
        const char* name;
        QSet<QString> excluded;
        bool terminalHidden;
        bool hostHidden;
    };
    const Case cases[] = {
        {"its own class excluded", {QStringLiteral("PastframeVault")}, true, false},
        {"nothing excluded", {}, false, false},
        {"the host excluded", {QStringLiteral("PastframeHost")}, true, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const CaptureSnapshot snapshot = m_capturer.capture({.excludedBundleIdentifiers = test.excluded}, {});
        EXPECT_EQ(at(snapshot.image, inTerminal), test.terminalHidden ? 0u : rgb(kSecret));
        EXPECT_EQ(at(snapshot.image, hostOnly), test.hostHidden ? 0u : rgb(kCover));
        // The host is read as one window, with the terminal when that shows.
        const auto read = std::find_if(
            snapshot.layout.windows.begin(), snapshot.layout.windows.end(),
            [&](const ScreenWindow& window) { return window.visible.contains(hostOnly - m_rect.topLeft()); });
        ASSERT_EQ(read == snapshot.layout.windows.end(), test.hostHidden);
        if (!test.hostHidden) {
            EXPECT_EQ(read->bundleIdentifier, QStringLiteral("PastframeHost"));
            EXPECT_EQ(read->visible.contains(inTerminal - m_rect.topLeft()), !test.terminalHidden);
        }
        for (const ScreenWindow& window : snapshot.layout.windows)
            EXPECT_NE(window.bundleIdentifier, QStringLiteral("PastframeVault"));
    }
}

// Toolkits nest an embedded window inside containers of their own, several levels deep, in a
// window the window manager frames or in an unmanaged one without a class (a panel). A crowded
// window lower in the stack, with more child windows than any toolkit makes, does not keep the
// walk from the window above it.
TEST_F(MainDisplayCapturerTest, AWindowEmbeddedDeepInsideAnotherIsJudgedByItsOwnClass) {
    struct Case {
        const char* name;
        bool hostManaged;
        int containers;
        int crowdBelow; // child windows of a window lower in the stack; 0: no such window
    };
    const Case cases[] = {
        {"two containers deep in a framed window", true, 2, 0},
        {"six containers deep in a framed window", true, 6, 0},
        {"two containers deep in an unmanaged window without a class", false, 2, 0},
        {"six containers deep in an unmanaged window without a class", false, 6, 0},
        {"two containers deep, above a window of thousands of children", true, 2, 3000},
    };
    const ScreenCaptureOptions hideVault{.excludedBundleIdentifiers = {QStringLiteral("PastframeVault")}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<TestWindow> crowd;
        if (test.crowdBelow > 0) {
            crowd = std::make_unique<TestWindow>(*m_display, TestWindow::Spec{.rect = QRect(1000, 100, 600, 400),
                                                                              .colour = kGreen,
                                                                              .windowClass = QStringLiteral("Crowd"),
                                                                              .netTitle = QStringLiteral("Crowd"),
                                                                              .pid = 0x7ffff070});
            for (int i = 0; i < test.crowdBelow; ++i)
                crowd->addPatch(QRect((i % 60) * 10, (i / 60) * 8, 10, 8), kGreen);
            ASSERT_TRUE(crowd->show());
        }
        TestWindow host(*m_display, {.rect = QRect(200, 150, 700, 450),
                                     .colour = kCover,
                                     .windowClass = test.hostManaged ? QStringLiteral("PastframeHost") : QString(),
                                     .netTitle = QStringLiteral("Host"),
                                     .pid = 0x7ffff071,
                                     .overrideRedirect = !test.hostManaged});
        host.addNested(QRect(40, 40, 300, 200), test.containers, kSecret, QStringLiteral("PastframeVault"),
                       kSecretProcess);
        ASSERT_TRUE(host.show());
        if (test.hostManaged) {
            ASSERT_TRUE(host.activate());
        }
        const QPoint inVault = host.clientRect().topLeft() + QPoint(40 + 150, 40 + 100);
        const QPoint hostOnly = host.clientRect().bottomRight() - QPoint(20, 20);
        const QImage plain = m_capturer.capture({}, {}).image;
        ASSERT_EQ(at(plain, inVault), rgb(kSecret));
        ASSERT_EQ(at(plain, hostOnly), rgb(kCover));

        const QImage filtered = m_capturer.capture(hideVault, {}).image;
        EXPECT_EQ(at(filtered, inVault), 0u);
        // A framed host is its own application's and shows around the embedded window.
        if (test.hostManaged) {
            EXPECT_EQ(at(filtered, hostOnly), rgb(kCover));
        }
    }
}

namespace {

// Every process runs Falkon, recording history.
class RecordingFalkonEverywhere final : public BrowserProcesses {
public:
    std::optional<BrowserProcess> browserProcess(int64_t) override {
        return BrowserProcess{QStringLiteral("falkon"), false};
    }
    bool runsDesktopPortal(int64_t) override { return false; }
};

} // namespace

// Falkon under QT_USE_NATIVE_WINDOWS=1 draws its window in some forty windows of its own below its
// client, each of class "falkon": they show as the window they are part of, known not to be
// private, and are never inspected on their own. A window of another name on the browser's
// connection, and another program's window of the browser's class embedded in it, are still
// judged on their own.
TEST_F(MainDisplayCapturerTest, ABrowsersOwnWindowsInsideItsWindowGoWithThatWindow) {
    auto answers = std::make_shared<ScriptedPrivateWindows>();
    MainDisplayCapturer capturer(m_clock, answers, kNoOwnWindows, std::make_unique<RecordingFalkonEverywhere>());
    TestWindow browser(*m_display, {.rect = QRect(200, 150, 900, 500),
                                    .colour = kCover,
                                    .windowClass = QStringLiteral("Falkon"),
                                    .netTitle = QStringLiteral("Plover Page - Falkon"),
                                    .instanceName = QStringLiteral("Falkon Browser")});
    const QRect ownPart(20, 20, 300, 200), vaultPart(360, 20, 200, 200), otherProgramsPart(20, 260, 300, 200);
    const xcb_window_t own = browser.addNested(ownPart, 3, kGreen, QStringLiteral("falkon"), std::nullopt);
    browser.addNested(vaultPart, 0, kSecret, QStringLiteral("PastframeVault"), std::nullopt);
    ASSERT_TRUE(browser.show());
    ASSERT_TRUE(browser.activate());
    const std::unique_ptr<TestProgram> program = startProgram();
    ASSERT_TRUE(program);
    ASSERT_NE(program->embed({.parent = browser.id(),
                              .rect = otherProgramsPart,
                              .containers = 1,
                              .colour = kYellow,
                              .windowClass = QStringLiteral("falkon")}),
              0u);
    answers->states[browser.id()] = false;
    const QPoint origin = browser.clientRect().topLeft();
    const QPoint inOwnPart = origin + ownPart.center(), inVault = origin + vaultPart.center(),
                 inOtherProgramsPart = origin + otherProgramsPart.center(),
                 browserOnly = browser.clientRect().bottomRight() - QPoint(20, 20);
    ASSERT_TRUE(pastframe::testing::waitUntil(
        [&] { return at(capturer.capture({}, {}).image, inOtherProgramsPart) == rgb(kYellow); }, 20.0))
        << "the other program's window did not show";

    const QImage image =
        capturer
            .capture({.excludedBundleIdentifiers = {QStringLiteral("PastframeVault")}, .excludePrivateBrowsing = true},
                     {})
            .image;
    EXPECT_EQ(at(image, browserOnly), rgb(kCover));
    EXPECT_EQ(at(image, inOwnPart), rgb(kGreen));
    EXPECT_EQ(at(image, inVault), 0u);
    EXPECT_EQ(at(image, inOtherProgramsPart), 0u);
    for (const BrowserWindow& asked : answers->asked)
        EXPECT_NE(asked.windowID, own) << "a part of the browser's window was inspected on its own";
}

// Where the walk through embedded windows stops (deeper than it goes, or past the windows it asks
// about below one top-level), what it did not look into is black whenever anything is left out:
// an excluded application's window there is black with its text, as one the walk found. Only that
// is: the host around it and the windows the walk did look into show as they are.
TEST_F(MainDisplayCapturerTest, WhatTheWindowWalkDidNotLookIntoIsBlackWithAnExcludedWindowInIt) {
    struct Case {
        const char* name;
        int containers;
        int siblings;
        bool walked; // the walk reaches the excluded window
    };
    const Case cases[] = {
        {"twenty levels below the host", 19, 0, false},
        {"beside 1,100 other children of the host", 0, 1100, false},
        {"twelve levels below the host", 11, 0, true},
        {"beside 900 other children of the host", 0, 900, true},
    };
    const QString word = QStringLiteral("Marmalade");
    const QColor vaultColour(250, 235, 180);
    const ScreenCaptureOptions hideVault{.excludedBundleIdentifiers = {QStringLiteral("PastframeVault")}};
    const auto read = [](const CaptureSnapshot& snapshot) {
        return TesseractOCRRecognizer().recognize(snapshot.image, snapshot.layout).text;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWindow host(*m_display, {.rect = QRect(200, 150, 700, 450),
                                     .colour = kCover,
                                     .windowClass = QStringLiteral("PastframeHost"),
                                     .netTitle = QStringLiteral("Host"),
                                     .pid = 0x7ffff072});
        ASSERT_TRUE(host.show());
        ASSERT_TRUE(host.activate());
        // The excluded application's window, made by a program of its own inside the host.
        std::unique_ptr<TestProgram> vaultProgram = startProgram();
        ASSERT_TRUE(vaultProgram);
        const pastframe::testing::EmbeddedSpec vault{.parent = host.id(),
                                                     .rect = QRect(40, 40, 320, 180),
                                                     .containers = test.containers,
                                                     .colour = vaultColour,
                                                     .windowClass = QStringLiteral("PastframeVault"),
                                                     .pid = kSecretProcess,
                                                     .text = word + QStringLiteral(" pantry ledger"),
                                                     .siblings = test.siblings,
                                                     .siblingColour = kGreen};
        ASSERT_NE(vaultProgram->embed(vault), 0u);
        const QRect vaultRect = vault.rect.translated(host.clientRect().topLeft());
        const QPoint hostOnly = host.clientRect().bottomRight() - QPoint(20, 20);
        const QPoint firstSibling =
            pastframe::testing::siblingRect(vault, 0).translated(host.clientRect().topLeft()).center();
        const QPoint lastSibling = pastframe::testing::siblingRect(vault, std::max(0, test.siblings - 1))
                                       .translated(host.clientRect().topLeft())
                                       .center();
        const int sizeOfVault = vaultRect.width() * vaultRect.height();
        const auto vaultPixels = [&](const QImage& image, QRgb colour) {
            int count = 0;
            for (int y = vaultRect.top(); y <= vaultRect.bottom(); ++y)
                for (int x = vaultRect.left(); x <= vaultRect.right(); ++x)
                    count += at(image, QPoint(x, y)) == colour ? 1 : 0;
            return count;
        };

        CaptureSnapshot plain;
        ASSERT_TRUE(pastframe::testing::waitUntil(
            [&] {
                plain = m_capturer.capture({}, {});
                return vaultPixels(plain.image, rgb(vaultColour)) > sizeOfVault / 2;
            },
            20.0))
            << "the excluded window did not show";
        ASSERT_TRUE(read(plain).contains(word)) << "the recogniser does not read the excluded window's text";

        const CaptureSnapshot filtered = m_capturer.capture(hideVault, {});
        EXPECT_EQ(vaultPixels(filtered.image, 0), sizeOfVault) << "the excluded window shows";
        EXPECT_TRUE(filtered.layout.masked.contains(vaultRect.translated(-m_rect.topLeft())));
        EXPECT_FALSE(read(filtered).contains(word, Qt::CaseInsensitive)) << "the excluded window's text was read";
        // The host around it is its own application's, and shows.
        EXPECT_EQ(at(filtered.image, hostOnly), rgb(kCover));
        if (test.siblings > 0) {
            // The first windows of the host are looked into; past the bound, the rest are black.
            EXPECT_EQ(at(filtered.image, firstSibling), rgb(kGreen));
            EXPECT_EQ(at(filtered.image, lastSibling), test.walked ? rgb(kGreen) : 0u);
        }
    }
}
