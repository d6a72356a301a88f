// The real Chromium and Firefox ESR on the test desktop, each with a normal and a private window,
// showing pages served from 127.0.0.1. The engine records over the real window-context tracker,
// accessibility walk, screenshot and text recognition, into an in-memory store; afterwards the store
// must hold the normal windows' frames with their exact addresses and nothing of the private ones.
// With accessibility off no browser window is recorded (a private window cannot be told apart) and
// the user is told once what to switch on. A private window that shows behind another window is
// painted over in the stored frame, although Chromium's title of it does not say it is private. A
// page that follows another in the same tab under the same title is stored with its own address.
// With the tick waiting for the browser no longer than the program's, a page whose address becomes
// known only after its first frame was taken still keeps it, on a calm screen where that frame is
// all the page keeps, and so does a window brought to the front again.
//
// Browsers take seconds to start, so they are started once for the whole suite, which ctest runs
// as one test; every wait has a bound.
#include "capture/AverageImageHash.h"
#include "capture/PrivacyFilter.h"
#include "capture/TileLuminanceComparison.h"
#include "capture/atspi/AtspiBrowserURLExtractor.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelSettings.h"
#include "tests/capture/atspi/RealBrowserDesktop.h"
#include "tests/capture/x11/RealCaptureRecorder.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeFrameStore.h"
#include "tests/support/FakeServices.h"
#include "tests/support/FakeUserNotifier.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;
using namespace pastframe::testing::realbrowsers;

namespace {

// One fixture page: the words on it appear nowhere else, so text found can only come from it.
// A dark block on one side keeps the frames of different pages apart for the duplicate test.
struct Page {
    const char* file;
    const char* title;
    const char* phrase;
    const char* darkSide;
    // A page colour found nowhere else, so that a pixel of it in a stored frame can only be the page.
    const char* background = "#ffffff";
};
const Page kChromiumNormal{"alpha.html", "Alpha Page", "HERON QUARTZ LANTERN", "left"};
const Page kChromiumIncognito{"beta.html", "Beta Page", "OTTER CITRINE GALLEON", "left"};
const Page kFirefoxNormal{"gamma.html", "Gamma Page", "BADGER COBALT WINDMILL", "right"};
const Page kFirefoxPrivate{"delta.html", "Delta Page", "FALCON MAGENTA TROMBONE", "right", "#e000e0"};
// Shown by a Firefox started under a window class of its own, which no list of browsers knows.
const Page kMyFoxPrivate{"epsilon.html", "Epsilon Page", "GIRAFFE OBSIDIAN CARAVAN", "left", "#00e000"};
// Shown by a Chromium started under a window class of its own: a normal window and an Incognito one.
const Page kMyChromeNormal{"zeta.html", "Zeta Page", "JACKAL PEWTER LIGHTHOUSE", "left", "#f0f0ff"};
const Page kMyChromeIncognito{"eta.html", "Eta Page", "KESTREL SAFFRON HARPOON", "left", "#00e0e0"};
// Shown by a Firefox whose profile is in permanent private browsing: its window says so nowhere.
const Page kQuietFox{"theta.html", "Theta Page", "LEMUR VERMILION TRELLIS", "left", "#808020"};
// Two pages under one title, as many sites keep theirs from page to page.
const Page kTwinFirst{"twin-first.html", "Twin Page", "PELICAN SAPPHIRE ORCHARD", "left"};
const Page kTwinNext{"twin-next.html", "Twin Page", "WALRUS TOPAZ CATHEDRAL", "right"};
// A page and the one a link would lead to, for a window that goes from the one to the other.
const Page kBefore{"iota.html", "Iota Page", "MARMOT JASPER PAGODA", "left"};
const Page kAfter{"kappa.html", "Kappa Page", "NARWHAL OPAL WINDSOCK", "right"};
const QRect kWindowArea(0, 0, 1280, 900);

bool placeAndActivate(const QString& window) {
    return realbrowsers::placeAndActivate(window, kWindowArea);
}

// What a user does to go to another page in the same tab: the address bar, the address, Enter.
bool typeAddress(const QString& window, const QString& url) {
    return activate(window) &&
           run(QStringLiteral("xdotool"),
               {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+l")}) &&
           run(QStringLiteral("xdotool"),
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), url}) &&
           run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
}

// Closes a browser window the way its user would (its only tab), and waits until it has gone.
bool closeWindow(const QString& window) {
    if (!activate(window) || !run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+w")}))
        return false;
    return pumpUntil(
        [&] {
            return !run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
        },
        kStartMs);
}

// The pages, the server and both browsers with their two windows each, for the whole suite.
struct Browsers {
    TemporaryFolder folder;
    PageServer server;
    std::unique_ptr<Program> chromium;
    std::unique_ptr<Program> firefox;
    QStringList chromiumFlags;
    QStringList firefoxFlags;
    std::map<const Page*, QString> windows;
    std::optional<bool> accessibilityBefore;
    std::string failure;

    QString url(const Page& page) const { return server.origin() + QString::fromLatin1(page.file); }
    // The same page read from disk.
    QString fileURL(const Page& page) const {
        return QUrl::fromLocalFile(folder.filePath("www/") + QString::fromLatin1(page.file)).toString();
    }

    bool start() {
        accessibilityBefore = accessibilityEnabled();
        // Browsers look at the switch when they start; the tests flip it for the program only.
        if (!setAccessibilityEnabled(true))
            return fail("could not switch accessibility on");
        QDir().mkpath(folder.filePath("www"));
        for (const Page* page :
             {&kChromiumNormal, &kChromiumIncognito, &kFirefoxNormal, &kFirefoxPrivate, &kMyFoxPrivate,
              &kMyChromeNormal, &kMyChromeIncognito, &kQuietFox, &kTwinFirst, &kTwinNext, &kBefore, &kAfter}) {
            QFile file(folder.filePath("www/") + QString::fromLatin1(page->file));
            if (!file.open(QIODevice::WriteOnly))
                return fail("could not write a page");
            const QString side = QString::fromLatin1(page->darkSide);
            file.write(QStringLiteral("<html><head><title>%1</title></head><body style=\"font: 40px sans-serif; "
                                      "margin-%3: 50%; background: %4\"><div style=\"position: fixed; top: 0; "
                                      "bottom: 0; %3: 0; width: 45%; background: #000\"></div><h1>%2</h1><p>%2</p>"
                                      "</body></html>")
                           .arg(QString::fromLatin1(page->title), QString::fromLatin1(page->phrase), side,
                                QString::fromLatin1(page->background))
                           .toUtf8());
        }
        if (!server.start(folder.filePath("www")))
            return fail(server.failure());

        const QString chromiumProfile = folder.filePath("chromium");
        chromiumFlags = chromiumFlagsFor(chromiumProfile);
        chromium =
            std::make_unique<Program>(QStringLiteral("chromium"), chromiumFlags + QStringList{url(kChromiumNormal)});
        if (!chromium->started() ||
            !(windows[&kChromiumNormal] = waitForWindow(QStringLiteral("Alpha Page")).value_or(QString())).size())
            return fail("Chromium did not show its window");
        // The second call hands the incognito window to the running browser and ends.
        if (!run(QStringLiteral("chromium"),
                 chromiumFlags + QStringList{QStringLiteral("--incognito"), url(kChromiumIncognito)}, nullptr,
                 kStartMs))
            return fail("Chromium did not open an incognito window");
        if ((windows[&kChromiumIncognito] = waitForWindow(QStringLiteral("Beta Page")).value_or(QString())).isEmpty())
            return fail("Chromium's incognito window did not show");

        const QString firefoxProfile = folder.filePath("firefox");
        if (!writeFirefoxProfile(firefoxProfile))
            return fail("could not write Firefox's preferences");
        firefoxFlags = firefoxFlagsFor(firefoxProfile);
        firefox =
            std::make_unique<Program>(QStringLiteral("firefox-esr"), firefoxFlags + QStringList{url(kFirefoxNormal)});
        if (!firefox->started() ||
            (windows[&kFirefoxNormal] = waitForWindow(QStringLiteral("Gamma Page")).value_or(QString())).isEmpty())
            return fail("Firefox did not show its window");
        if (!run(QStringLiteral("firefox-esr"),
                 firefoxFlags + QStringList{QStringLiteral("--private-window"), url(kFirefoxPrivate)}, nullptr,
                 kStartMs))
            return fail("Firefox did not open a private window");
        if ((windows[&kFirefoxPrivate] = waitForWindow(QStringLiteral("Delta Page")).value_or(QString())).isEmpty())
            return fail("Firefox's private window did not show");

        // One spot for every window: the one in front covers the others completely.
        for (const auto& [page, window] : windows)
            if (!placeAndActivate(window))
                return fail(std::string("could not place the window of ") + page->title);
        return true;
    }

    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }

    ~Browsers() {
        firefox.reset();
        chromium.reset();
        if (accessibilityBefore)
            setAccessibilityEnabled(*accessibilityBefore);
    }
};

using Recorder = BrowserRecorder;

class RealBrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const std::optional<std::string> missing = missingComponent()) {
            s_skip = *missing;
            return;
        }
        s_browsers = new Browsers;
        if (!s_browsers->start())
            s_skip = "the browsers could not be brought up: " + s_browsers->failure;
    }
    static void TearDownTestSuite() {
        delete s_browsers;
        s_browsers = nullptr;
    }
    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
    }

    static QString window(const Page& page) { return s_browsers->windows.at(&page); }

    // Ticks with the page's window in front until a frame of it is stored (or `ticks` passed); only
    // frames stored after the first `storedBefore` count.
    static std::optional<MemoryFrame> recordFront(Recorder& recorder, const Page& page, int ticks,
                                                  qsizetype storedBefore = 0) {
        for (int i = 0; i < ticks; ++i) {
            if (!recorder.tick())
                return std::nullopt;
            const QList<MemoryFrame>& stored = recorder.store->storedFrames; // newest first
            for (qsizetype j = 0; j + storedBefore < stored.size(); ++j)
                if (shows(stored[j], page))
                    return stored[j];
        }
        return std::nullopt;
    }

    // The event a frame's address waits for: the tracker reads the window in front with that
    // address, as the next tick will. A browser that has just been told about accessibility, or a
    // loaded machine, may take its time.
    static bool waitForAddress(Recorder& recorder, const std::optional<QString>& url) {
        return pumpUntil(
            [&] {
                const CaptureContext context = recorder.tracker->currentContext();
                return !context.isPrivateBrowsing && context.browserURL == url;
            },
            kTickMs);
    }

    static bool shows(const MemoryFrame& frame, const Page& page) {
        return frame.context.windowTitle && frame.context.windowTitle->startsWith(QString::fromLatin1(page.title)) &&
               frame.text.contains(QString::fromLatin1(page.phrase).split(u' ').constFirst());
    }

    // Whether the screen shows the page in the window placed at `area`: its dark block on its side.
    static bool onScreen(MainDisplayCapturer& screen, const Page& page, const QRect& area) {
        const QImage image = screen.capture({}, CaptureContext::empty()).image;
        const auto dark = [&](double across) {
            const QPoint at(area.left() + int(area.width() * across), area.bottom() - 40);
            return image.rect().contains(at) && qGray(image.pixel(at)) < 40;
        };
        const bool left = QLatin1String(page.darkSide) == QLatin1String("left");
        return dark(left ? 0.2 : 0.8) && !dark(left ? 0.8 : 0.2);
    }

    static void expectNothingOf(const Recorder& recorder, const Page& page) {
        for (const MemoryFrame& frame : recorder.store->storedFrames) {
            for (const QString& word : QString::fromLatin1(page.phrase).split(u' '))
                EXPECT_FALSE(frame.text.contains(word, Qt::CaseInsensitive))
                    << page.title << "'s word " << word.toStdString() << " was stored";
            EXPECT_FALSE(frame.context.windowTitle &&
                         frame.context.windowTitle->startsWith(QString::fromLatin1(page.title)))
                << "a frame of " << page.title << " was stored";
        }
    }

    static inline Browsers* s_browsers = nullptr;
    static inline std::string s_skip;
};

} // namespace

TEST_F(RealBrowserTest, WithAccessibilityNormalWindowsGiveTheirAddressAndPrivateOnesNothing) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    Recorder recorder;
    ASSERT_TRUE(recorder.settle());

    for (const Page* page : {&kChromiumNormal, &kFirefoxNormal}) {
        ASSERT_TRUE(activate(window(*page))) << page->title;
        // A frame stored before its address is known would carry none, and the screen would not
        // change again to store another.
        ASSERT_TRUE(waitForAddress(recorder, s_browsers->url(*page))) << page->title << "'s address never came";
        // Under load a raised browser repaints late: until then its screenshots repeat the last one.
        std::optional<MemoryFrame> frame;
        pumpUntil([&] { return (frame = recordFront(recorder, *page, 1)).has_value(); }, kTickMs);
        ASSERT_TRUE(frame) << "no frame of " << page->title
                           << " was stored; stored: " << describe(recorder.store->storedFrames);
        EXPECT_EQ(frame->context.browserURL, s_browsers->url(*page)) << page->title;
        EXPECT_FALSE(frame->context.isPrivateBrowsing) << page->title;
    }
    for (const Page* page : {&kChromiumIncognito, &kFirefoxPrivate}) {
        ASSERT_TRUE(activate(window(*page))) << page->title;
        const qint64 framesBefore = recorder.store->storedFrames.size();
        const qint64 skipsBefore = recorder.engine->privateSkipCount();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(recorder.tick());
        EXPECT_EQ(recorder.store->storedFrames.size(), framesBefore) << page->title;
        EXPECT_EQ(recorder.engine->privateSkipCount(), skipsBefore + 3) << page->title;
    }
    expectNothingOf(recorder, kChromiumIncognito);
    expectNothingOf(recorder, kFirefoxPrivate);
    EXPECT_TRUE(recorder.notifier->posted().isEmpty());
}

TEST_F(RealBrowserTest, WithoutAccessibilityNoBrowserWindowIsRecordedAndTheUserIsToldOnce) {
    ASSERT_TRUE(setAccessibilityEnabled(false));
    Recorder recorder;
    ASSERT_TRUE(recorder.settle());
    for (const Page* page : {&kChromiumNormal, &kChromiumIncognito, &kFirefoxNormal, &kFirefoxPrivate}) {
        ASSERT_TRUE(activate(window(*page))) << page->title;
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(recorder.tick());
    }
    EXPECT_TRUE(recorder.store->storedFrames.isEmpty()) << describe(recorder.store->storedFrames);
    EXPECT_GE(recorder.engine->privateSkipCount(), 8);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.notifier->posted().isEmpty(); }, kTickMs));
    recorder.settle();
    ASSERT_EQ(recorder.notifier->posted().size(), 1);
    EXPECT_EQ(recorder.notifier->posted().front().identifier, QStringLiteral("capture.skipped.browser"));
    setAccessibilityEnabled(true);
}

TEST_F(RealBrowserTest, AnIncognitoWindowBehindTheWindowInFrontIsBlackInTheStoredFrame) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    // The Incognito window moves out from under Firefox's normal window, which stays in front: its
    // lower right part shows, page text included (the page's words stand on its right half).
    const QPoint aside(640, 180);
    ASSERT_TRUE(move(window(kChromiumIncognito), aside));
    ASSERT_TRUE(activate(window(kChromiumIncognito)));
    ASSERT_TRUE(activate(window(kFirefoxNormal)));
    struct PutBack {
        ~PutBack() { move(window(kChromiumIncognito), kWindowArea.topLeft()); }
    } putBack;
    Recorder recorder;
    ASSERT_TRUE(recorder.settle());

    // A browser that has just been told about accessibility may not answer the first inspection;
    // an unknown answer is tried again after some seconds.
    ASSERT_TRUE(waitForAddress(recorder, s_browsers->url(kFirefoxNormal)));
    std::optional<MemoryFrame> frame;
    pumpUntil([&] { return (frame = recordFront(recorder, kFirefoxNormal, 1)).has_value(); }, kTickMs);
    ASSERT_TRUE(frame) << "no frame of the window in front was stored; stored: "
                       << describe(recorder.store->storedFrames);
    EXPECT_EQ(frame->context.browserURL, s_browsers->url(kFirefoxNormal));
    ASSERT_FALSE(frame->image.isNull());
    // Right of Firefox's window and below it, only the Incognito window shows.
    int lit = 0;
    // (The session's tray panel sits in the bottom right corner, over everything.)
    for (const QRect& area : {QRect(1320, 220, 560, 800), QRect(700, 960, 560, 60)})
        for (int y = area.top(); y <= area.bottom(); y += 4)
            for (int x = area.left(); x <= area.right(); x += 4)
                lit += (frame->image.pixel(x, y) & 0xffffff) != 0 ? 1 : 0;
    EXPECT_EQ(lit, 0) << "pixels of the Incognito window were stored";
    expectNothingOf(recorder, kChromiumIncognito);
}

// A user switching between a normal and a private Firefox window that overlap, every 0.3 s, while
// an excluded application's window is dragged over them every 0.15 s. Without a compositor a
// window just raised, and the place a window just left, show the old pixels until the window
// there repaints: none of them may be stored. PASTFRAME_SWITCH_SECONDS sets how long it goes on
// (30 s unless set; minutes give the rare timings their chance).
TEST_F(RealBrowserTest, SwitchingAndDraggingWindowsStoresNothingOfThePrivateOrExcludedOne) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    const int seconds = qEnvironmentVariableIntValue("PASTFRAME_SWITCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("PASTFRAME_SWITCH_SECONDS")
                            : 30;
    const QStringList vaultWords = {QStringLiteral("QUIVER"), QStringLiteral("JASMINE"), QStringLiteral("ORCHID")};
    Program vault(QStringLiteral("xterm"),
                  {QStringLiteral("-class"), QStringLiteral("PastframeVault"), QStringLiteral("-T"),
                   QStringLiteral("Vault Window"), QStringLiteral("-bg"), QStringLiteral("#80ff00"),
                   QStringLiteral("-fg"), QStringLiteral("black"), QStringLiteral("-fa"),
                   QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"), QStringLiteral("26"),
                   QStringLiteral("-geometry"), QStringLiteral("24x5+100+300"), QStringLiteral("-e"),
                   QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("printf '%1\\n%2\\n%3\\n'; exec sleep 100000")
                       .arg(vaultWords[0], vaultWords[1], vaultWords[2])});
    ASSERT_TRUE(vault.started());
    const std::optional<QString> vaultWindow = waitForWindow(QStringLiteral("Vault Window"));
    ASSERT_TRUE(vaultWindow) << "the excluded window did not show";

    Recorder recorder;
    recorder.engine->settings().setBlacklistedBundleIdentifiers({QStringLiteral("PastframeVault")});
    ASSERT_TRUE(activate(window(kFirefoxNormal)));
    // The private window's state is learnt once it has been in front: from then on it is known.
    ASSERT_TRUE(activate(window(kFirefoxPrivate)));
    ASSERT_TRUE(recorder.tick());
    ASSERT_TRUE(activate(window(kFirefoxNormal)));
    ASSERT_TRUE(recorder.settle());

    // The user, at the user's pace, in a process of its own while the recorder ticks.
    const QString normal = window(kFirefoxNormal), secret = window(kFirefoxPrivate), dragged = *vaultWindow;
    QProcess user;
    user.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("end=$(( $(date +%s) + %1 )); step=0\n"
                               "while [ $(date +%s) -lt $end ]; do\n"
                               "  case $(( step % 4 )) in\n"
                               "    0) xdotool windowactivate %2 windowraise %4 ;;\n"
                               "    2) xdotool windowactivate %3 windowraise %4 ;;\n"
                               "  esac\n"
                               "  xdotool windowmove %4 $(( 100 + (step % 2) * 420 )) $(( 250 + (step % 3) * 90 ))\n"
                               "  step=$(( step + 1 )); sleep 0.15\n"
                               "done\n")
                    .arg(seconds)
                    .arg(normal, secret, dragged)});
    ASSERT_TRUE(user.waitForStarted());
    int ticks = 0;
    while (user.state() != QProcess::NotRunning) {
        ASSERT_TRUE(recorder.tick());
        ++ticks;
    }
    const qsizetype storedWhileSwitching = recorder.store->storedFrames.size();
    // Afterwards the normal window is in front and recorded as usual.
    ASSERT_TRUE(activate(normal));
    std::optional<MemoryFrame> settled;
    pumpUntil([&] { return (settled = recordFront(recorder, kFirefoxNormal, 1)).has_value(); }, kTickMs);
    EXPECT_TRUE(settled) << "the normal window was not recorded after the switching";
    if (!settled && !recorder.store->storedFrames.isEmpty()) {
        // What the last stored frame showed and read, and what the screen shows now. The store
        // lists the newest frame first.
        const MemoryFrame& last = recorder.store->storedFrames.constFirst();
        last.decodedImage().save(QStringLiteral("/tmp/real-browsers-last-frame.png"));
        std::printf("[ NOTE     ] the last stored frame (%s), its text:\n%s\n",
                    qPrintable(last.context.windowTitle.value_or(QString())), qPrintable(last.text));
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QStringLiteral("/tmp/real-browsers-screen.png")});
    }
    std::printf("[ NOTE     ] %d s of switching: %d ticks, %lld frames stored meanwhile\n", seconds, ticks,
                static_cast<long long>(storedWhileSwitching));

    expectNothingOf(recorder, kFirefoxPrivate);
    int leaking = 0;
    for (const MemoryFrame& frame : recorder.store->storedFrames) {
        for (const QString& word : vaultWords)
            EXPECT_FALSE(frame.text.contains(word, Qt::CaseInsensitive))
                << "the excluded window's " << qPrintable(word);
        EXPECT_NE(frame.context.appBundleIdentifier, QStringLiteral("PastframeVault"));
        ASSERT_FALSE(frame.image.isNull());
        // The private page's magenta and the excluded window's lime, anywhere in the picture (colours
        // that neither Firefox nor its icon shows).
        int magenta = 0, lime = 0;
        const QImage image = frame.image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); y += 2) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); x += 2) {
                const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
                magenta += r > 180 && g < 60 && b > 180 ? 1 : 0;
                lime += r > 100 && r < 160 && g > 220 && b < 60 ? 1 : 0;
            }
        }
        if (magenta + lime > 0) {
            ++leaking;
            image.save(QStringLiteral("/tmp/pastframe-leak-%1.png").arg(leaking));
        }
        EXPECT_EQ(magenta, 0) << "pixels of the private page in a frame of "
                              << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
        EXPECT_EQ(lime, 0) << "pixels of the excluded window in a frame of "
                           << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
    }
    std::printf("[ NOTE     ] %lld frames checked, %d with pixels of a hidden window\n",
                static_cast<long long>(recorder.store->storedFrames.size()), leaking);
}

// Firefox ESR started under a window class of its own (firefox --class MyFox), which no list of
// browsers knows: its private window is told by its title alone, both in front and partly showing
// behind the window in front, while the user switches between the two.
TEST_F(RealBrowserTest, APrivateWindowOfABrowserUnderAClassOfItsOwnIsNeverStored) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    const QString profile = s_browsers->folder.filePath("myfox");
    ASSERT_TRUE(writeFirefoxProfile(profile));
    Program myFox(QStringLiteral("firefox-esr"),
                  firefoxFlagsFor(profile) + QStringList{QStringLiteral("--no-remote"), QStringLiteral("--class"),
                                                         QStringLiteral("MyFox"), QStringLiteral("--private-window"),
                                                         s_browsers->url(kMyFoxPrivate)});
    ASSERT_TRUE(myFox.started());
    const std::optional<QString> secret = waitForWindow(QString::fromLatin1(kMyFoxPrivate.title));
    ASSERT_TRUE(secret) << "the private window of Firefox under the class MyFox did not show";
    // Beside Firefox's normal window, which covers its upper left part only: page text shows.
    ASSERT_TRUE(move(*secret, QPoint(640, 180)));

    Recorder recorder;
    ASSERT_TRUE(recorder.settle());
    const qint64 skipsBefore = recorder.engine->privateSkipCount();
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(activate(*secret));
        ASSERT_TRUE(recorder.tick());
        ASSERT_TRUE(activate(window(kFirefoxNormal)));
        ASSERT_TRUE(recorder.tick());
    }
    std::optional<MemoryFrame> front;
    pumpUntil([&] { return (front = recordFront(recorder, kFirefoxNormal, 1)).has_value(); }, kTickMs);
    ASSERT_TRUE(front) << "the normal window in front was not recorded; stored: "
                       << describe(recorder.store->storedFrames);
    EXPECT_GE(recorder.engine->privateSkipCount(), skipsBefore + kRounds);

    expectNothingOf(recorder, kMyFoxPrivate);
    int leaking = 0;
    for (const MemoryFrame& frame : recorder.store->storedFrames) {
        EXPECT_NE(frame.context.appBundleIdentifier, QStringLiteral("MyFox"));
        ASSERT_FALSE(frame.image.isNull());
        // The private page's green, anywhere in the picture.
        const QImage image = frame.image.convertToFormat(QImage::Format_RGB32);
        int green = 0;
        for (int y = 0; y < image.height(); y += 2) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); x += 2)
                green += qRed(line[x]) < 40 && qGreen(line[x]) > 200 && qBlue(line[x]) < 40 ? 1 : 0;
        }
        if (green > 0)
            image.save(QStringLiteral("/tmp/pastframe-myfox-leak-%1.png").arg(++leaking));
        EXPECT_EQ(green, 0) << "pixels of the private page in a frame of "
                            << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
    }
    std::printf("[ NOTE     ] %lld frames checked, %d with pixels of the private window\n",
                static_cast<long long>(recorder.store->storedFrames.size()), leaking);
}

namespace {

// How many pixels of the frame, every second one in each direction, are near the colour: a page
// colour found nowhere else shows that page.
int pixelsNear(const QImage& frame, QColor colour) {
    const QImage image = frame.convertToFormat(QImage::Format_RGB32);
    int near = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2)
            near += std::abs(qRed(line[x]) - colour.red()) < 30 && std::abs(qGreen(line[x]) - colour.green()) < 30 &&
                            std::abs(qBlue(line[x]) - colour.blue()) < 30
                        ? 1
                        : 0;
    }
    return near;
}

} // namespace

// Chromium started under a window class of its own (chromium --class=MyChrome), which no list of
// browsers knows, and whose Incognito window's title does not say so either: it is a browser by its
// program. Its normal window is recorded with its address; its Incognito window never, neither in
// front nor partly showing behind the normal one.
TEST_F(RealBrowserTest, AChromiumUnderAClassOfItsOwnIsJudgedAsTheBrowserItIs) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    const QStringList flags = {QStringLiteral("--no-sandbox"),
                               QStringLiteral("--user-data-dir=") + s_browsers->folder.filePath("mychrome"),
                               QStringLiteral("--no-first-run"),
                               QStringLiteral("--no-default-browser-check"),
                               QStringLiteral("--password-store=basic"),
                               QStringLiteral("--force-renderer-accessibility"),
                               QStringLiteral("--class=MyChrome"),
                               QStringLiteral("--window-position=0,0"),
                               QStringLiteral("--window-size=1280,900")};
    Program myChrome(QStringLiteral("chromium"), flags + QStringList{s_browsers->url(kMyChromeNormal)});
    ASSERT_TRUE(myChrome.started());
    const std::optional<QString> normal = waitForWindow(QString::fromLatin1(kMyChromeNormal.title));
    ASSERT_TRUE(normal) << "Chromium under the class MyChrome did not show its window";
    // The second call hands the Incognito window to the running browser and ends.
    ASSERT_TRUE(run(QStringLiteral("chromium"),
                    flags + QStringList{QStringLiteral("--incognito"), s_browsers->url(kMyChromeIncognito)}, nullptr,
                    kStartMs));
    const std::optional<QString> incognito = waitForWindow(QString::fromLatin1(kMyChromeIncognito.title));
    ASSERT_TRUE(incognito) << "its Incognito window did not show";
    ASSERT_TRUE(placeAndActivate(*normal));
    // Beside the normal window, which covers its upper left part only: page text shows.
    ASSERT_TRUE(move(*incognito, QPoint(640, 180)));

    Recorder recorder;
    ASSERT_TRUE(recorder.settle());
    const qint64 skipsBefore = recorder.engine->privateSkipCount();
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(activate(*incognito));
        ASSERT_TRUE(recorder.tick());
        ASSERT_TRUE(activate(*normal));
        ASSERT_TRUE(recorder.tick());
    }
    ASSERT_TRUE(waitForAddress(recorder, s_browsers->url(kMyChromeNormal)));
    std::optional<MemoryFrame> front;
    pumpUntil([&] { return (front = recordFront(recorder, kMyChromeNormal, 1)).has_value(); }, kTickMs);
    ASSERT_TRUE(front) << "the normal window was not recorded; stored: " << describe(recorder.store->storedFrames);
    EXPECT_EQ(front->context.appBundleIdentifier, QStringLiteral("MyChrome"));
    EXPECT_EQ(front->context.browserURL, s_browsers->url(kMyChromeNormal));
    EXPECT_GE(recorder.engine->privateSkipCount(), skipsBefore + kRounds);

    expectNothingOf(recorder, kMyChromeIncognito);
    for (const MemoryFrame& frame : recorder.store->storedFrames) {
        ASSERT_FALSE(frame.image.isNull());
        EXPECT_EQ(pixelsNear(frame.image, QColor(QString::fromLatin1(kMyChromeIncognito.background))), 0)
            << "pixels of the Incognito page in a frame of "
            << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
    }
}

// Firefox ESR on a profile whose prefs.js switches permanent private browsing on (what "Never
// remember history" does): its window's title and accessible texts carry no private marker, yet no
// frame holds it, in front or partly showing behind the normal Firefox window, which is recorded as
// usual beside it.
TEST_F(RealBrowserTest, EveryWindowOfAFirefoxInPermanentPrivateBrowsingIsLeftOut) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    const QString profile = s_browsers->folder.filePath("quietfox");
    ASSERT_TRUE(writeFirefoxProfile(profile));
    QFile prefs(profile + QStringLiteral("/prefs.js"));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("user_pref(\"browser.privatebrowsing.autostart\", true);\n");
    prefs.close();
    Program quietFox(QStringLiteral("firefox-esr"),
                     firefoxFlagsFor(profile) + QStringList{QStringLiteral("--no-remote"), s_browsers->url(kQuietFox)});
    ASSERT_TRUE(quietFox.started());
    const std::optional<QString> quiet = waitForWindow(QString::fromLatin1(kQuietFox.title));
    ASSERT_TRUE(quiet) << "Firefox in permanent private browsing did not show its window";
    ASSERT_TRUE(move(*quiet, QPoint(640, 180)));

    Recorder recorder;
    ASSERT_TRUE(recorder.settle());
    const qint64 skipsBefore = recorder.engine->privateSkipCount();
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(activate(*quiet));
        ASSERT_TRUE(recorder.tick());
        ASSERT_TRUE(activate(window(kFirefoxNormal)));
        ASSERT_TRUE(recorder.tick());
    }
    ASSERT_TRUE(waitForAddress(recorder, s_browsers->url(kFirefoxNormal)));
    std::optional<MemoryFrame> front;
    pumpUntil([&] { return (front = recordFront(recorder, kFirefoxNormal, 1)).has_value(); }, kTickMs);
    ASSERT_TRUE(front) << "the normal Firefox window was not recorded; stored: "
                       << describe(recorder.store->storedFrames);
    EXPECT_EQ(front->context.browserURL, s_browsers->url(kFirefoxNormal));
    EXPECT_GE(recorder.engine->privateSkipCount(), skipsBefore + kRounds);

    expectNothingOf(recorder, kQuietFox);
    for (const MemoryFrame& frame : recorder.store->storedFrames) {
        ASSERT_FALSE(frame.image.isNull());
        EXPECT_EQ(pixelsNear(frame.image, QColor(QString::fromLatin1(kQuietFox.background))), 0)
            << "pixels of the permanently private page in a frame of "
            << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
    }
}

// In one tab, from a page to another under the same title: from one web page to the next, and from a
// page read from disk (no web address) to a web page. The user types the next address in the address
// bar; the recorder ticks as soon as the next page is on the screen, when the browser's tree may not
// have caught up yet. Every frame of the next page carries its own address, or none while it is not
// known, never the page before's; once it is known, a frame carries it.
TEST_F(RealBrowserTest, ANextPageUnderTheSameTitleIsStoredWithItsOwnAddress) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    struct Case {
        const char* browser;
        QString program;
        QStringList flags;
        bool firstFromDisk;
    };
    const Case cases[] = {
        {"Chromium, web page to web page", QStringLiteral("chromium"), s_browsers->chromiumFlags, false},
        {"Chromium, page from disk to web page", QStringLiteral("chromium"), s_browsers->chromiumFlags, true},
        {"Firefox, web page to web page", QStringLiteral("firefox-esr"), s_browsers->firefoxFlags, false},
        {"Firefox, page from disk to web page", QStringLiteral("firefox-esr"), s_browsers->firefoxFlags, true},
    };
    Recorder recorder;
    ASSERT_TRUE(recorder.settle());
    MainDisplayCapturer screen(SystemClock::shared(), nullptr, OwnWindows{});
    const QString next = s_browsers->url(kTwinNext);
    // Frames are told apart by their text: Firefox may keep its old window title a while after it
    // has painted the page.
    const auto recordShowing = [&](const Page& page, qsizetype storedBefore) -> std::optional<MemoryFrame> {
        if (!recorder.tick())
            return std::nullopt;
        const QList<MemoryFrame>& stored = recorder.store->storedFrames; // newest first
        for (qsizetype i = 0; i + storedBefore < stored.size(); ++i)
            if (stored[i].text.contains(QString::fromLatin1(page.phrase).split(u' ').constFirst()))
                return stored[i];
        return std::nullopt;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.browser);
        const QString first = test.firstFromDisk ? s_browsers->fileURL(kTwinFirst) : s_browsers->url(kTwinFirst);
        const std::optional<QString> firstAddress = test.firstFromDisk ? std::nullopt : std::optional(first);
        // A window of its own in the running browser, closed again whatever happens.
        ASSERT_TRUE(
            run(test.program, test.flags + QStringList{QStringLiteral("--new-window"), first}, nullptr, kStartMs));
        const std::optional<QString> twin = waitForWindow(QString::fromLatin1(kTwinFirst.title));
        ASSERT_TRUE(twin) << "the window did not show";
        struct Close {
            QString window;
            ~Close() { closeWindow(window); }
        } close{*twin};
        ASSERT_TRUE(placeAndActivate(*twin));

        ASSERT_TRUE(waitForAddress(recorder, firstAddress)) << "the first page was never known";
        const qsizetype storedAtStart = recorder.store->storedFrames.size();
        std::optional<MemoryFrame> frame;
        pumpUntil([&] { return (frame = recordShowing(kTwinFirst, storedAtStart)).has_value(); }, kTickMs);
        ASSERT_TRUE(frame) << "no frame of the first page; stored: " << describe(recorder.store->storedFrames);
        EXPECT_EQ(frame->context.browserURL, firstAddress);
        const qsizetype storedBefore = recorder.store->storedFrames.size();

        ASSERT_TRUE(typeAddress(*twin, next));
        // Not a tick before: a tick while the page loads could see the title the browser shows
        // meanwhile (the address), which would hide the title the two pages share.
        if (!pumpUntil([&] { return onScreen(screen, kTwinNext, kWindowArea); }, kTickMs)) {
            screen.capture({}, CaptureContext::empty()).image.save(QStringLiteral("/tmp/real-browsers-next-page.png"));
            QByteArray title;
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), *twin}, &title);
            FAIL() << "the next page did not show; the window's title: " << title.trimmed().toStdString()
                   << "; the screen: /tmp/real-browsers-next-page.png";
        }
        pumpUntil([&] { return (frame = recordShowing(kTwinNext, storedBefore)).has_value(); }, kTickMs);
        ASSERT_TRUE(frame) << "no frame of the next page; stored: " << describe(recorder.store->storedFrames);
        EXPECT_TRUE(!frame->context.browserURL || frame->context.browserURL == next)
            << "the next page was stored with " << frame->context.browserURL->toStdString();
        const bool firstWithAddress = frame->context.browserURL.has_value();

        // Once its address is known, a frame of the next page carries it. Nothing on the screen has
        // changed since that frame: the window moves a little to make the next one.
        ASSERT_TRUE(waitForAddress(recorder, next)) << "the next page's address was never known";
        ASSERT_TRUE(move(*twin, QPoint(40, 30)));
        const qsizetype storedWithoutAddress = recorder.store->storedFrames.size();
        pumpUntil([&] { return recorder.tick() && recorder.store->storedFrames.size() > storedWithoutAddress; },
                  kTickMs);
        ASSERT_GT(recorder.store->storedFrames.size(), storedWithoutAddress) << "the moved window was not stored";
        EXPECT_EQ(recorder.store->storedFrames.constFirst().context.browserURL, next)
            << describe({recorder.store->storedFrames.constFirst()});

        int ofNext = 0;
        for (qsizetype i = 0; i + storedBefore < recorder.store->storedFrames.size(); ++i) {
            const MemoryFrame& stored = recorder.store->storedFrames[i]; // newest first
            if (!stored.text.contains(QString::fromLatin1(kTwinNext.phrase).split(u' ').constFirst()))
                continue;
            ++ofNext;
            EXPECT_TRUE(!stored.context.browserURL || stored.context.browserURL == next)
                << "a frame of the next page was stored with " << stored.context.browserURL->toStdString();
        }
        std::printf("[ NOTE     ] %s: %d frame(s) of the next page, the first %s its address\n", test.browser, ofNext,
                    firstWithAddress ? "with" : "without");
    }
}

namespace {

// The real accessibility reader of a busy machine: every inspection and every look for an address
// takes longer than a tick waits for it (Firefox's tree takes a few hundred milliseconds to walk on
// a loaded machine), and a browser just brought to the front may leave the next second looks at its
// address unanswered within the tick's wait (Firefox did, 8 times in 90 switches).
class BusyBrowser final : public BrowserURLExtractor {
public:
    static constexpr unsigned long kWalkDelayMs = 400;

    // How many of the next second looks go unanswered.
    std::atomic<int> unansweredRechecks = 0;

    BrowserInspection inspect(const BrowserWindow& window) override {
        QThread::msleep(kWalkDelayMs);
        return m_reader.inspect(window);
    }
    std::optional<QString> inspectAddress(const BrowserWindow& window) override {
        QThread::msleep(kWalkDelayMs);
        return m_reader.inspectAddress(window);
    }
    AddressRecheck recheckAddress(const BrowserWindow& window, std::chrono::milliseconds limit) override {
        for (int left = unansweredRechecks; left > 0;)
            if (unansweredRechecks.compare_exchange_weak(left, left - 1))
                return {AddressRecheck::Outcome::unanswered, std::nullopt};
        return m_reader.recheckAddress(window, limit);
    }

private:
    atspi::AtspiBrowserURLExtractor m_reader;
};

struct BusyRecorder {
    BusyBrowser* browser;
    std::unique_ptr<BrowserRecorder> recorder;

    BusyRecorder() {
        auto busy = std::make_unique<BusyBrowser>();
        browser = busy.get();
        recorder = std::make_unique<BrowserRecorder>(std::move(busy));
    }
};

bool showsPhrase(const MemoryFrame& frame, const Page& page) {
    return frame.text.contains(QString::fromLatin1(page.phrase).split(u' ').constFirst());
}

// Waits until the screen has stopped changing: two looks half a second apart that the engine's finer
// comparison takes for near-duplicates. A browser still redraws itself a moment after its new page
// shows (Firefox tidies up its address field) or after it is brought to the front (its tabs take
// the active look): a frame taken meanwhile is followed by another, and only the last one stays on
// the screen.
bool waitForCalmScreen(MainDisplayCapturer& screen) {
    const TileLuminanceComparison comparison;
    std::optional<TileLuminanceGrid> last;
    QElapsedTimer since;
    return pumpUntil(
        [&] {
            if (last && since.elapsed() < 500)
                return false;
            TileLuminanceGrid now = comparison.describe(screen.capture({}, CaptureContext::empty()).image);
            const bool calm = last && !comparison.showsNewContent(*last, now);
            last = std::move(now);
            since.restart();
            return calm;
        },
        kTickMs);
}

// Ticks until a frame showing the page has been stored after the first `storedBefore`; then waits
// for the event a frame's late address waits for (the tracker reads the window with `url`; the tick
// comes when it comes, the browser answers in its own time), and ticks until the screen has stayed
// the same for two ticks: the page's frames are all in the store, with all they will get.
bool recordUntilCalm(BrowserRecorder& recorder, const Page& page, qsizetype storedBefore, const QString& url) {
    const auto seen = [&] {
        return std::any_of(recorder.store->storedFrames.begin(), recorder.store->storedFrames.end() - storedBefore,
                           [&](const MemoryFrame& frame) { return showsPhrase(frame, page); });
    };
    if (!pumpUntil([&] { return !recorder.tick() || seen(); }, kTickMs) || !seen())
        return false;
    if (!pumpUntil(
            [&] {
                const CaptureContext context = recorder.tracker->currentContext();
                return !context.isPrivateBrowsing && context.browserURL == url;
            },
            kTickMs))
        return false;
    int calmTicks = 0;
    return pumpUntil(
        [&] {
            const qsizetype stored = recorder.store->storedFrames.size();
            const qint64 duplicates = recorder.engine->duplicateSkipCount();
            if (!recorder.tick())
                return true;
            const bool calm =
                recorder.store->storedFrames.size() == stored && recorder.engine->duplicateSkipCount() > duplicates;
            calmTicks = calm ? calmTicks + 1 : 0;
            return calmTicks >= 2;
        },
        kTickMs);
}

} // namespace

// The user follows a link to another page (here: types its address) and then reads it: the screen
// stays as it is, so the page's first frame is all that is kept of it. The browser is slow to tell
// its address, which the tick does not wait for; the frame gets it all the same, once it is known.
TEST_F(RealBrowserTest, APageReachedOnACalmScreenKeepsItsAddressInItsOneFrame) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    struct Case {
        const char* browser;
        QString program;
        QStringList flags;
    };
    const Case cases[] = {
        {"Chromium", QStringLiteral("chromium"), s_browsers->chromiumFlags},
        {"Firefox", QStringLiteral("firefox-esr"), s_browsers->firefoxFlags},
    };
    MainDisplayCapturer screen(SystemClock::shared(), nullptr, OwnWindows{});
    for (const Case& test : cases) {
        SCOPED_TRACE(test.browser);
        ASSERT_TRUE(run(test.program,
                        test.flags + QStringList{QStringLiteral("--new-window"), s_browsers->url(kBefore)}, nullptr,
                        kStartMs));
        const std::optional<QString> shown = waitForWindow(QString::fromLatin1(kBefore.title));
        ASSERT_TRUE(shown) << "the window did not show";
        struct Close {
            QString window;
            ~Close() { closeWindow(window); }
        } close{*shown};
        ASSERT_TRUE(placeAndActivate(*shown));
        BusyRecorder busy;
        BrowserRecorder& recorder = *busy.recorder;
        ASSERT_TRUE(recorder.settle());
        ASSERT_TRUE(recordUntilCalm(recorder, kBefore, 0, s_browsers->url(kBefore)))
            << "the first page was not recorded; stored: " << describe(recorder.store->storedFrames);

        const qsizetype storedBefore = recorder.store->storedFrames.size();
        ASSERT_TRUE(typeAddress(*shown, s_browsers->url(kAfter)));
        // Not a tick before the page has settled: a frame taken while the browser is between the
        // two pages (Firefox titles its window "Mozilla Firefox" meanwhile) gets no address.
        ASSERT_TRUE(pumpUntil(
            [&] {
                QByteArray title;
                return onScreen(screen, kAfter, kWindowArea) &&
                       run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), *shown}, &title) &&
                       title.startsWith(kAfter.title);
            },
            kTickMs))
            << "the next page did not show";
        ASSERT_TRUE(waitForCalmScreen(screen));
        ASSERT_TRUE(recordUntilCalm(recorder, kAfter, storedBefore, s_browsers->url(kAfter)))
            << "the next page was not recorded; stored: " << describe(recorder.store->storedFrames);

        int ofAfter = 0;
        for (qsizetype i = 0; i + storedBefore < recorder.store->storedFrames.size(); ++i) {
            const MemoryFrame& frame = recorder.store->storedFrames[i];
            if (!showsPhrase(frame, kAfter))
                continue;
            ++ofAfter;
            EXPECT_EQ(frame.context.browserURL, s_browsers->url(kAfter)) << describe({frame});
        }
        for (const MemoryFrame& frame : recorder.engine->frames()) {
            if (showsPhrase(frame, kAfter)) {
                EXPECT_EQ(frame.context.browserURL, s_browsers->url(kAfter)) << "the published frame";
            }
        }
        std::printf("[ NOTE     ] %s: %d frame(s) of the page reached\n", test.browser, ofAfter);
    }
}

// The user goes to a window of the other browser and comes back: the window shows the page it
// showed, under the same title, and the browser, busy being brought to the front, answers late.
// The frame taken then is stored with the page's address all the same.
TEST_F(RealBrowserTest, AWindowBroughtBackToTheFrontKeepsItsAddress) {
    ASSERT_TRUE(setAccessibilityEnabled(true));
    const struct {
        const char* name;
        const Page* back;
        const Page* away;
    } cases[] = {
        {"back to Chromium", &kChromiumNormal, &kFirefoxNormal},
        {"back to Firefox", &kFirefoxNormal, &kChromiumNormal},
    };
    MainDisplayCapturer screen(SystemClock::shared(), nullptr, OwnWindows{});
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        BusyRecorder busy;
        BrowserRecorder& recorder = *busy.recorder;
        ASSERT_TRUE(recorder.settle());
        for (const Page* page : {test.back, test.away}) {
            const qsizetype before = recorder.store->storedFrames.size();
            ASSERT_TRUE(activate(window(*page)));
            ASSERT_TRUE(recordUntilCalm(recorder, *page, before, s_browsers->url(*page)))
                << page->title << " was not recorded; stored: " << describe(recorder.store->storedFrames);
        }
        const qsizetype storedBefore = recorder.store->storedFrames.size();
        busy.browser->unansweredRechecks = 1;
        ASSERT_TRUE(activate(window(*test.back)));
        ASSERT_TRUE(waitForCalmScreen(screen));
        ASSERT_TRUE(recordUntilCalm(recorder, *test.back, storedBefore, s_browsers->url(*test.back)))
            << "the window brought back was not recorded; stored: " << describe(recorder.store->storedFrames);
        EXPECT_EQ(busy.browser->unansweredRechecks.load(), 0) << "the browser was never asked";
        for (qsizetype i = 0; i + storedBefore < recorder.store->storedFrames.size(); ++i) {
            const MemoryFrame& frame = recorder.store->storedFrames[i];
            if (showsPhrase(frame, *test.back)) {
                EXPECT_EQ(frame.context.browserURL, s_browsers->url(*test.back)) << describe({frame});
            }
        }
    }
}
