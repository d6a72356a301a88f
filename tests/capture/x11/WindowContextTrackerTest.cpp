#include "capture/x11/WindowContextTracker.h"
#include "TestWindows.h"
#include "capture/PrivacyFilter.h"
#include "engine/base/AppInfo.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <QSysInfo>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

using namespace pastframe;
using pastframe::testing::TestDisplay;
using pastframe::testing::TestProgram;
using pastframe::testing::TestWindow;

namespace {

// An extractor that records what it was asked and answers as told.
class ScriptedExtractor final : public BrowserURLExtractor {
public:
    BrowserInspection answer;
    std::vector<BrowserWindow> asked;
    // What a second look at the address finds; unset, the extractor's default.
    std::optional<AddressRecheck> recheck;
    int rechecks = 0;
    BrowserInspection inspect(const BrowserWindow& window) override {
        std::lock_guard lock(m_mutex);
        asked.push_back(window);
        return answer;
    }
    AddressRecheck recheckAddress(const BrowserWindow& window, std::chrono::milliseconds limit) override {
        std::lock_guard lock(m_mutex);
        ++rechecks;
        return recheck ? *recheck : BrowserURLExtractor::recheckAddress(window, limit);
    }

private:
    std::mutex m_mutex;
};

class WindowContextTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString why;
        m_display = TestDisplay::open(&why);
        if (!m_display)
            GTEST_SKIP() << why.toStdString();
        QFile file(m_applications.filePath(QStringLiteral("context-probe.desktop")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Context Probe\nStartupWMClass=PastframeContext\n");
    }

    std::unique_ptr<WindowContextTracker> tracker(std::unique_ptr<BrowserURLExtractor> extractor = nullptr) {
        if (!extractor)
            extractor = std::make_unique<UnknownBrowserURLExtractor>();
        // The inspection runs on its own thread; the tests wait for it rather than race it.
        BrowserInspectionCache::Options inspection;
        inspection.waitLimit = std::chrono::seconds(10);
        return std::make_unique<WindowContextTracker>(std::move(extractor), DesktopEntryIndex({m_applications.path()}),
                                                      inspection);
    }

    // What a browser does when it shows another page: a new _NET_WM_NAME, there once this returns.
    void retitle(TestWindow& window, const QByteArray& title) {
        xcb_change_property(m_display->get(), XCB_PROP_MODE_REPLACE, window.id(), m_display->atom("_NET_WM_NAME"),
                            m_display->atom("UTF8_STRING"), 8, uint32_t(title.size()), title.constData());
        free(xcb_get_input_focus_reply(m_display->get(), xcb_get_input_focus(m_display->get()), nullptr));
    }

    std::unique_ptr<TestDisplay> m_display;
    pastframe::testing::TemporaryFolder m_applications;
};

} // namespace

TEST_F(WindowContextTrackerTest, ReadsTheActiveWindowsClassTitleAndApplicationName) {
    TestWindow window(*m_display, {QRect(100, 100, 200, 100), Qt::gray, QStringLiteral("PastframeContext"),
                                   QStringLiteral("  R\u00e9sum\u00e9 \u2014 draft \u2713  "), QByteArray("ignored")});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    auto subject = tracker();
    const CaptureContext context = subject->currentContext();
    EXPECT_EQ(context.appBundleIdentifier, QStringLiteral("PastframeContext"));
    EXPECT_EQ(context.appName, QStringLiteral("Context Probe"));
    EXPECT_EQ(context.windowTitle, QStringLiteral("R\u00e9sum\u00e9 \u2014 draft \u2713"));
    EXPECT_EQ(context.browserURL, std::nullopt);
    EXPECT_FALSE(context.isPrivateBrowsing);
}

TEST_F(WindowContextTrackerTest, FallsBackToWmNameAndToTheClassAsName) {
    TestWindow window(*m_display, {QRect(100, 100, 200, 100), Qt::gray, QStringLiteral("PastframeLegacy"), std::nullopt,
                                   QByteArray("Caf\xe9 legacy")});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    auto subject = tracker();
    const CaptureContext context = subject->currentContext();
    EXPECT_EQ(context.appBundleIdentifier, QStringLiteral("PastframeLegacy"));
    EXPECT_EQ(context.appName, QStringLiteral("PastframeLegacy"));
    EXPECT_EQ(context.windowTitle, QStringLiteral("Caf\u00e9 legacy"));
}

// The engine's decision for the window in front, as a tick takes it: the tracker's context, then
// the privacy filter. An application picked in the settings while it was not running is named by
// its .desktop file, which may give either part of WM_CLASS, in either letter case (Chromium's
// gives "chromium", its instance name; its class is "Chromium").
TEST_F(WindowContextTrackerTest, AnExcludedApplicationInFrontIsSkippedByItsClassOrItsInstanceName) {
    struct Case {
        const char* name;
        QString instanceName;
        QString windowClass;
        QSet<QString> excluded;
        bool suppressed;
    };
    const QString notes = QStringLiteral("PastframeNotes"), notesInstance = QStringLiteral("pastframe-notes");
    const QString chromium = QStringLiteral("Chromium"), chromiumInstance = QStringLiteral("chromium");
    const Case cases[] = {
        {"excluded by class", notesInstance, notes, {notes}, true},
        {"excluded by instance name", notesInstance, notes, {notesInstance}, true},
        {"Chromium picked from its .desktop file", chromiumInstance, chromium, {chromiumInstance}, true},
        {"excluded by neither", notesInstance, notes, {QStringLiteral("PastframeOther")}, false},
        {"the class in other letter case", notesInstance, notes, {QStringLiteral("pastframenotes")}, true},
        {"the instance name in other letter case", notesInstance, notes, {QStringLiteral("Pastframe-Notes")}, true},
        // A .desktop file without StartupWMClass is named by its desktop id, which desktop shells
        // take for the class in lower case; the instance name here is something else.
        {"a desktop id for the class",
         QStringLiteral("Mail"),
         QStringLiteral("Thunderbird"),
         {QStringLiteral("thunderbird")},
         true},
        {"a part of a name", notesInstance, notes, {QStringLiteral("pastframe")}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWindow window(*m_display, {.rect = QRect(100, 100, 200, 100),
                                       .colour = Qt::gray,
                                       .windowClass = test.windowClass,
                                       .netTitle = QStringLiteral("Notes"),
                                       .instanceName = test.instanceName});
        ASSERT_TRUE(window.show());
        ASSERT_TRUE(window.activate());
        auto subject = tracker();
        const CaptureContext context = subject->currentContext();
        // What is stored with a frame names the application by its class, whatever excluded it.
        EXPECT_EQ(context.appBundleIdentifier, test.windowClass);
        // Private browsing is left to the browser tests: here only the exclusion may decide.
        const PrivacyFilter filter([&test] { return PrivacySettings{test.excluded, false}; });
        EXPECT_EQ(filter.shouldSuppressCapture(context), test.suppressed);
    }
}

TEST_F(WindowContextTrackerTest, BrowserWindowsArePrivateUnlessKnownNotToBe) {
    using Gap = BrowserInspectionGap;
    struct Case {
        const char* name;
        std::optional<QString> title;
        BrowserInspection inspection;
        bool expectedPrivate;
        Gap expectedGap;
    };
    const QString url = QStringLiteral("http://example.org/inbox");
    const Case cases[] = {
        {"incognito title", QStringLiteral("New Tab - Chromium (Incognito)"), {false, url, Gap::none}, true, Gap::none},
        {"known not private", QStringLiteral("Inbox - Chromium"), {false, url, Gap::none}, false, Gap::none},
        {"found private", QStringLiteral("Inbox - Chromium"), {true, url, Gap::none}, true, Gap::none},
        {"unknown: accessibility off",
         QStringLiteral("Inbox - Chromium"),
         {std::nullopt, std::nullopt, Gap::accessibilityOff},
         true,
         Gap::accessibilityOff},
        {"unknown: browser not exposed",
         QStringLiteral("Inbox - Chromium"),
         {std::nullopt, std::nullopt, Gap::browserNotExposed},
         true,
         Gap::browserNotExposed},
        {"unknown for a passing reason",
         QStringLiteral("Inbox - Chromium"),
         {std::nullopt, url, Gap::none},
         true,
         Gap::none},
        {"private by title whatever the gap",
         QStringLiteral("Inbox - Chromium (Incognito)"),
         {std::nullopt, std::nullopt, Gap::accessibilityOff},
         true,
         Gap::none},
        {"no title", QStringLiteral("   "), {std::nullopt, std::nullopt, Gap::none}, true, Gap::none},
    };
    for (const Case& test : cases) {
        const QRect area(100, 120, 200, 100);
        TestWindow window(*m_display, {area, Qt::gray, QStringLiteral("Chromium"), test.title, std::nullopt});
        ASSERT_TRUE(window.show()) << test.name;
        ASSERT_TRUE(window.activate()) << test.name;
        auto extractor = std::make_unique<ScriptedExtractor>();
        ScriptedExtractor* script = extractor.get();
        script->answer = test.inspection;
        auto subject = tracker(std::move(extractor));
        const CaptureContext context = subject->currentContext();
        EXPECT_EQ(context.appBundleIdentifier, QStringLiteral("Chromium")) << test.name;
        EXPECT_EQ(context.isPrivateBrowsing, test.expectedPrivate) << test.name;
        EXPECT_EQ(context.browserURL, test.inspection.url) << test.name;
        EXPECT_EQ(subject->lastBrowserInspectionGap(), test.expectedGap) << test.name;
        ASSERT_FALSE(script->asked.empty()) << test.name;
        EXPECT_EQ(script->asked.front().processID, int64_t(getpid())) << test.name;
        EXPECT_EQ(script->asked.front().windowID, window.id()) << test.name;
        EXPECT_EQ(script->asked.front().bundleIdentifier, QStringLiteral("Chromium")) << test.name;
        EXPECT_EQ(script->asked.front().geometry.size(), area.size()) << test.name;
    }
}

// The context is read before the screenshot; afterwards its address stands only if the window still
// shows it.
TEST_F(WindowContextTrackerTest, AnAddressOutlivesTheScreenshotOnlyWhileTheWindowStillShowsIt) {
    using Outcome = AddressRecheck::Outcome;
    const QString alpha = QStringLiteral("http://127.0.0.1:8377/alpha.html");
    TestWindow window(*m_display, {QRect(100, 120, 200, 100), Qt::gray, QStringLiteral("Chromium"),
                                   QStringLiteral("Twin Page - Chromium"), std::nullopt});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    auto extractor = std::make_unique<ScriptedExtractor>();
    ScriptedExtractor* script = extractor.get();
    script->answer = {false, alpha, BrowserInspectionGap::none};
    auto subject = tracker(std::move(extractor));
    const CaptureContext context = subject->currentContext();
    ASSERT_EQ(context.browserURL, alpha);

    struct Case {
        const char* name;
        AddressRecheck recheck;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"still shown", {Outcome::unchanged, alpha}, alpha},
        {"another page meanwhile", {Outcome::changed, std::nullopt}, std::nullopt},
        {"another page, already looked at", {Outcome::unchanged, QStringLiteral("http://127.0.0.1/b")}, std::nullopt},
        {"no answer in time", {Outcome::unanswered, std::nullopt}, std::nullopt},
    };
    for (const Case& test : cases) {
        script->recheck = test.recheck;
        CaptureContext expected = context;
        expected.browserURL = test.expected;
        EXPECT_EQ(subject->confirmedAfterScreenshot(context), expected) << test.name;
    }
}

// The screenshot follows the reading of the context: a frame taken while another window came to the
// front belongs to neither window, and the address stands only while the window keeps the title it
// was read under (a new title is a new page, whatever the browser's tree still says).
TEST_F(WindowContextTrackerTest, AContextHoldsAfterTheScreenshotOnlyForTheWindowItWasReadFrom) {
    using Outcome = AddressRecheck::Outcome;
    const QString alpha = QStringLiteral("http://127.0.0.1:8377/alpha.html");
    TestWindow browser(*m_display, {QRect(100, 120, 200, 100), Qt::gray, QStringLiteral("Chromium"),
                                    QStringLiteral("Twin Page - Chromium"), std::nullopt});
    TestWindow other(*m_display, {QRect(150, 150, 200, 100), Qt::darkGray, QStringLiteral("PastframeContext"),
                                  QStringLiteral("Notes"), std::nullopt});
    ASSERT_TRUE(browser.show());
    ASSERT_TRUE(other.show());
    ASSERT_TRUE(browser.activate());
    auto extractor = std::make_unique<ScriptedExtractor>();
    ScriptedExtractor* script = extractor.get();
    script->answer = {false, alpha, BrowserInspectionGap::none};
    script->recheck = AddressRecheck{Outcome::unchanged, alpha};
    auto subject = tracker(std::move(extractor));
    const CaptureContext context = subject->currentContext();
    ASSERT_EQ(context.browserURL, alpha);
    ASSERT_EQ(context.windowID, browser.id());

    EXPECT_EQ(subject->confirmedAfterScreenshot(context), context) << "still in front";
    ASSERT_TRUE(other.activate());
    EXPECT_EQ(subject->confirmedAfterScreenshot(context), std::nullopt) << "another window in front";
    const CaptureContext otherContext = subject->currentContext();
    EXPECT_EQ(otherContext.windowID, other.id());
    EXPECT_EQ(subject->confirmedAfterScreenshot(otherContext), otherContext) << "the other window's own";
    EXPECT_EQ(subject->confirmedAfterScreenshot(CaptureContext::empty()), std::nullopt)
        << "read while no window was in front";
    ASSERT_TRUE(browser.activate());
    EXPECT_EQ(subject->confirmedAfterScreenshot(context), context) << "back in front";

    retitle(browser, "Next Page - Chromium");
    CaptureContext withoutAddress = context;
    withoutAddress.browserURL.reset();
    EXPECT_EQ(subject->confirmedAfterScreenshot(context), withoutAddress) << "retitled meanwhile";
}

// A browser busy being brought to the front leaves the second look at its address unanswered before
// the screenshot: it is asked once more after it, where the window's look under the same title
// found the address, and the frame gets the address only if the window shows it still.
TEST_F(WindowContextTrackerTest, AnAddressUnansweredBeforeTheScreenshotIsAskedForAfterIt) {
    using Outcome = AddressRecheck::Outcome;
    const QString alpha = QStringLiteral("http://127.0.0.1:8377/alpha.html");
    TestWindow browser(*m_display, {QRect(100, 120, 200, 100), Qt::gray, QStringLiteral("Chromium"),
                                    QStringLiteral("Alpha Page - Chromium"), std::nullopt});
    ASSERT_TRUE(browser.show());
    ASSERT_TRUE(browser.activate());
    auto extractor = std::make_unique<ScriptedExtractor>();
    ScriptedExtractor* script = extractor.get();
    script->answer = {false, alpha, BrowserInspectionGap::none};
    auto subject = tracker(std::move(extractor));
    ASSERT_EQ(subject->currentContext().browserURL, alpha) << "the look under this title";
    script->recheck = AddressRecheck{Outcome::unanswered, std::nullopt};
    const CaptureContext context = subject->currentContext();
    ASSERT_EQ(context.browserURL, std::nullopt);
    ASSERT_FALSE(context.isPrivateBrowsing);

    struct Case {
        const char* name;
        AddressRecheck recheck;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"still shown", {Outcome::unchanged, alpha}, alpha},
        {"another page meanwhile", {Outcome::changed, std::nullopt}, std::nullopt},
        {"no answer again", {Outcome::unanswered, std::nullopt}, std::nullopt},
    };
    for (const Case& test : cases) {
        script->recheck = test.recheck;
        CaptureContext expected = context;
        expected.browserURL = test.expected;
        EXPECT_EQ(subject->confirmedAfterScreenshot(context), expected) << test.name;
    }

    // Under a new title the address was looked for under the title before: it is not asked for.
    script->recheck = AddressRecheck{Outcome::unchanged, alpha};
    retitle(browser, "Beta Page - Chromium");
    const int rechecks = script->rechecks;
    EXPECT_EQ(subject->confirmedAfterScreenshot(context), context);
    EXPECT_EQ(script->rechecks, rechecks);
}

TEST_F(WindowContextTrackerTest, ABrowserWithoutAnInspectorIsPrivate) {
    TestWindow window(*m_display, {QRect(100, 100, 200, 100), Qt::gray, QStringLiteral("firefox-esr"),
                                   QStringLiteral("Alpha Page"), std::nullopt});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    auto subject = tracker();
    EXPECT_TRUE(subject->currentContext().isPrivateBrowsing);
}

// Fail closed: a window whose title says private is one whatever its class (a browser started under
// a class of its own still titles its private windows so); other applications are never inspected.
TEST_F(WindowContextTrackerTest, OtherApplicationsAreNeverInspectedAndArePrivateOnlyByTheirTitle) {
    struct Case {
        const char* name;
        QString windowClass;
        QString title;
        bool expectedPrivate;
    };
    const Case cases[] = {
        {"an editor", QStringLiteral("PastframeEditor"), QStringLiteral("Shopping list"), false},
        {"a browser under a class of its own", QStringLiteral("MyFox"),
         QStringLiteral("Inbox \u2014 Mozilla Firefox Private Browsing"), true},
        {"an editor naming the mode", QStringLiteral("PastframeEditor"), QStringLiteral("incognito notes"), true},
    };
    for (const Case& test : cases) {
        TestWindow window(*m_display,
                          {QRect(100, 100, 200, 100), Qt::gray, test.windowClass, test.title, std::nullopt});
        ASSERT_TRUE(window.show()) << test.name;
        ASSERT_TRUE(window.activate()) << test.name;
        auto extractor = std::make_unique<ScriptedExtractor>();
        ScriptedExtractor* script = extractor.get();
        script->answer.isPrivate = false;
        auto subject = tracker(std::move(extractor));
        const CaptureContext context = subject->currentContext();
        EXPECT_EQ(context.appBundleIdentifier, test.windowClass) << test.name;
        EXPECT_EQ(context.isPrivateBrowsing, test.expectedPrivate) << test.name;
        EXPECT_EQ(context.browserURL, std::nullopt) << test.name;
        EXPECT_TRUE(script->asked.empty()) << test.name;
        EXPECT_EQ(PrivacyFilter([] { return PrivacySettings{}; }).shouldSuppressCapture(context), test.expectedPrivate)
            << test.name;
    }
}

// A browser started under a class of its own is a browser by the program its process runs: it is
// inspected as such (named as its program's browser, whose address words it gets) and is private as
// the inspection finds it. A program built on Chromium that is no browser, under the same class, is
// never inspected.
TEST_F(WindowContextTrackerTest, ABrowserUnderAClassOfItsOwnIsKnownByItsProgram) {
    struct Case {
        const char* name;
        QString program;
        std::optional<bool> inspectedPrivate;
        bool expectedPrivate;
        std::optional<QString> inspectedAs;
    };
    const QString chromium = QStringLiteral("chromium");
    const Case cases[] = {
        {"Chromium, found private", chromium, true, true, chromium},
        {"Chromium, found not private", chromium, false, false, chromium},
        {"Chromium, private state unknown", chromium, std::nullopt, true, chromium},
        {"an editor built on Chromium", QStringLiteral("code"), true, false, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QString why;
        const auto program = TestProgram::start(QStringLiteral(TEST_PROGRAM_PATH), &why, {.programName = test.program});
        ASSERT_TRUE(program) << why.toStdString();
        const xcb_window_t window = program->show({.rect = QRect(100, 100, 200, 100),
                                                   .colour = Qt::gray,
                                                   .windowClass = QStringLiteral("MyChrome"),
                                                   .netTitle = QStringLiteral("Inbox")});
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, window));
        auto extractor = std::make_unique<ScriptedExtractor>();
        ScriptedExtractor* script = extractor.get();
        script->answer.isPrivate = test.inspectedPrivate;
        auto subject = tracker(std::move(extractor));
        const CaptureContext context = subject->currentContext();
        EXPECT_EQ(context.appBundleIdentifier, QStringLiteral("MyChrome"));
        EXPECT_EQ(context.windowTitle, QStringLiteral("Inbox"));
        EXPECT_EQ(context.isPrivateBrowsing, test.expectedPrivate);
        ASSERT_EQ(script->asked.empty(), !test.inspectedAs);
        if (test.inspectedAs) {
            EXPECT_EQ(script->asked.front().bundleIdentifier, *test.inspectedAs);
            EXPECT_EQ(script->asked.front().windowID, window);
        }
    }
}

// Firefox in permanent private browsing marks no window as private, neither in its title nor in its
// accessible texts: its profile's preferences say it. The profile is the one its process holds
// locked; a Firefox whose profile cannot be found may be such a one.
TEST_F(WindowContextTrackerTest, EveryWindowOfAFirefoxProfileInPermanentPrivateBrowsingIsPrivate) {
    const QByteArray on = "user_pref(\"browser.privatebrowsing.autostart\", true);\n";
    const QByteArray off = "user_pref(\"browser.privatebrowsing.autostart\", false);\n";
    struct Case {
        const char* name;
        QString windowClass;
        std::optional<QByteArray> prefs;
        std::optional<QByteArray> user;
        bool locked;
        bool expectedPrivate;
    };
    const Case cases[] = {
        {"permanent private browsing", QStringLiteral("firefox-esr"), on, std::nullopt, true, true},
        {"the same under a class of its own", QStringLiteral("MyFox"), on, std::nullopt, true, true},
        {"switched on in user.js", QStringLiteral("firefox-esr"), off, on, true, true},
        {"recording history", QStringLiteral("firefox-esr"), off, std::nullopt, true, false},
        {"a new profile", QStringLiteral("MyFox"), std::nullopt, std::nullopt, true, false},
        {"its profile unknown", QStringLiteral("firefox-esr"), std::nullopt, std::nullopt, false, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        pastframe::testing::TemporaryFolder profile;
        const auto write = [&](const char* name, const QByteArray& bytes) {
            QFile file(profile.filePath(QString::fromLatin1(name)));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        ASSERT_TRUE(write(".parentlock", {}));
        if (test.prefs) {
            ASSERT_TRUE(write("prefs.js", *test.prefs));
        }
        if (test.user) {
            ASSERT_TRUE(write("user.js", *test.user));
        }
        QString why;
        const auto program = TestProgram::start(
            QStringLiteral(TEST_PROGRAM_PATH), &why,
            {.programName = QStringLiteral("firefox-esr"),
             .heldOpen =
                 test.locked ? std::optional<QString>(profile.filePath(QStringLiteral(".parentlock"))) : std::nullopt});
        ASSERT_TRUE(program) << why.toStdString();
        const xcb_window_t window = program->show({.rect = QRect(100, 100, 200, 100),
                                                   .colour = Qt::gray,
                                                   .windowClass = test.windowClass,
                                                   .netTitle = QStringLiteral("Inbox \u2014 Mozilla Firefox")});
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(pastframe::testing::activateWindow(*m_display, window));
        auto extractor = std::make_unique<ScriptedExtractor>();
        extractor->answer.isPrivate = false;
        const CaptureContext context = tracker(std::move(extractor))->currentContext();
        EXPECT_EQ(context.appBundleIdentifier, test.windowClass);
        EXPECT_EQ(context.isPrivateBrowsing, test.expectedPrivate);
    }
}

// Packagings and distributions spell a browser's class their own way; each is inspected.
TEST_F(WindowContextTrackerTest, BrowsersAreKnownByTheirClassWhateverItsLetterCase) {
    struct Case {
        QString windowClass;
        bool expectedPrivate;
    };
    const Case cases[] = {
        {QStringLiteral("CHROMIUM"), false},
        {QStringLiteral("google-chrome"), false},
        // Every window of Tor Browser is private, whatever the inspection found.
        {QStringLiteral("Tor Browser"), true},
        // So is a window of a browser built on Firefox whose process (this test's) runs no Firefox:
        // its profile, which may keep every window private, is unknown.
        {QStringLiteral("LibreWolf"), true},
        {QStringLiteral("floorp"), true},
    };
    for (const Case& test : cases) {
        const std::string name = test.windowClass.toStdString();
        TestWindow window(
            *m_display, {QRect(100, 100, 200, 100), Qt::gray, test.windowClass, QStringLiteral("Inbox"), std::nullopt});
        ASSERT_TRUE(window.show()) << name;
        ASSERT_TRUE(window.activate()) << name;
        auto extractor = std::make_unique<ScriptedExtractor>();
        ScriptedExtractor* script = extractor.get();
        script->answer = {false, QStringLiteral("http://example.org/inbox"), BrowserInspectionGap::none};
        auto subject = tracker(std::move(extractor));
        const CaptureContext context = subject->currentContext();
        EXPECT_EQ(context.isPrivateBrowsing, test.expectedPrivate) << name;
        EXPECT_EQ(context.browserURL, QStringLiteral("http://example.org/inbox")) << name;
        EXPECT_FALSE(script->asked.empty()) << name;
    }
}

TEST_F(WindowContextTrackerTest, NoActiveWindowGivesTheEmptyContext) {
    auto subject = tracker();
    const uint32_t activeType = XCB_ATOM_WINDOW;
    const auto saved = m_display->activeWindow();

    m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {XCB_NONE});
    EXPECT_EQ(subject->currentContext(), CaptureContext::empty());

    // A window that has gone away while still named active.
    xcb_window_t gone;
    {
        TestWindow window(*m_display, {QRect(10, 10, 50, 50), Qt::gray, QStringLiteral("PastframeGone"),
                                       QStringLiteral("gone"), std::nullopt});
        gone = window.id();
    }
    m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {gone});
    EXPECT_EQ(subject->currentContext(), CaptureContext::empty());

    m_display->deleteRootProperty("_NET_ACTIVE_WINDOW");
    EXPECT_EQ(subject->currentContext(), CaptureContext::empty());
    if (saved)
        m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {*saved});
}

// During a switch of windows the window in front is briefly unknown; a private browser window may be
// the one being activated, so with a browser window on the screen that counts as private. So does
// a window embedded deeper than the window walk goes: it may be a browser's.
TEST_F(WindowContextTrackerTest, AnUnknownWindowInFrontIsPrivateWhileABrowserWindowShows) {
    struct Case {
        const char* name;
        bool browserShows;
        bool browserCovered; // an editor window is stacked over the whole browser window
        bool browserEmbeddedDeep = false;
    };
    const Case cases[] = {
        {"no browser window", false, false},
        {"a browser window shows", true, false},
        {"a browser window under another window", true, true},
        {"a browser window twenty levels deep in another window", false, false, true},
    };
    const uint32_t activeType = XCB_ATOM_WINDOW;
    const auto saved = m_display->activeWindow();
    for (const Case& test : cases) {
        std::optional<TestWindow> browser;
        std::optional<TestWindow> cover;
        if (test.browserShows) {
            browser.emplace(*m_display,
                            TestWindow::Spec{QRect(300, 200, 240, 160), Qt::gray, QStringLiteral("Chromium"),
                                             QStringLiteral("Inbox - Chromium"), std::nullopt});
            ASSERT_TRUE(browser->show()) << test.name;
            ASSERT_TRUE(browser->activate()) << test.name;
        }
        std::optional<TestWindow> host;
        if (test.browserEmbeddedDeep) {
            host.emplace(*m_display,
                         TestWindow::Spec{QRect(300, 200, 240, 160), Qt::gray, QStringLiteral("PastframeEditor"),
                                          QStringLiteral("Notes"), std::nullopt});
            host->addNested(QRect(20, 20, 200, 120), 19, Qt::gray, QStringLiteral("Chromium"), std::nullopt);
            ASSERT_TRUE(host->show()) << test.name;
            ASSERT_TRUE(host->activate()) << test.name;
        }
        if (test.browserCovered) {
            cover.emplace(*m_display,
                          TestWindow::Spec{QRect(200, 100, 600, 500), Qt::gray, QStringLiteral("PastframeEditor"),
                                           QStringLiteral("Notes"), std::nullopt});
            ASSERT_TRUE(cover->show()) << test.name;
            ASSERT_TRUE(cover->activate()) << test.name;
            ASSERT_TRUE(cover->frameRect().contains(browser->frameRect())) << test.name;
        }
        auto subject = tracker();
        CaptureContext privateUnknown;
        privateUnknown.isPrivateBrowsing = true;
        const CaptureContext& expected = (test.browserShows && !test.browserCovered) || test.browserEmbeddedDeep
                                             ? privateUnknown
                                             : CaptureContext::empty();

        m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {XCB_NONE});
        EXPECT_EQ(subject->currentContext(), expected) << test.name << ": no active window";
        xcb_window_t gone;
        {
            TestWindow window(*m_display, {QRect(10, 10, 50, 50), Qt::gray, QStringLiteral("PastframeGone"),
                                           QStringLiteral("gone"), std::nullopt});
            gone = window.id();
        }
        m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {gone});
        EXPECT_EQ(subject->currentContext(), expected) << test.name << ": the active window is gone";
    }
    if (saved)
        m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {*saved});
}

TEST_F(WindowContextTrackerTest, AWindowOfThisProcessIsTheProgramsOwnWhateverItsClass) {
    // The class a toolkit gives by default, the program's name; and a browser's, which would
    // otherwise be inspected. Only this process on this machine makes a window the program's own.
    struct Case {
        const char* name;
        QString windowClass;
        std::optional<QByteArray> machine;
        std::optional<uint32_t> pid;
        bool own;
    };
    const QByteArray here = QSysInfo::machineHostName().toLocal8Bit();
    const Case cases[] = {
        {"named after the program", QStringLiteral("Pastframe"), here, std::nullopt, true},
        {"with a browser's class", QStringLiteral("firefox-esr"), here, std::nullopt, true},
        {"the same process number on another machine", QStringLiteral("Pastframe"), QByteArray("elsewhere"),
         std::nullopt, false},
        {"no machine named", QStringLiteral("Pastframe"), std::nullopt, std::nullopt, false},
        {"another process here", QStringLiteral("Pastframe"), here, uint32_t(getpid()) + 1, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestWindow window(*m_display, {.rect = QRect(100, 100, 200, 100),
                                       .colour = Qt::gray,
                                       .windowClass = test.windowClass,
                                       .netTitle = QStringLiteral("Settings"),
                                       .pid = test.pid,
                                       .clientMachine = test.machine});
        ASSERT_TRUE(window.show());
        ASSERT_TRUE(window.activate());
        const CaptureContext context = tracker()->currentContext();
        EXPECT_EQ(context.appBundleIdentifier, test.own ? AppInfo::bundleIdentifier() : test.windowClass);
        EXPECT_EQ(context.windowTitle, QStringLiteral("Settings"));
        if (test.own) {
            EXPECT_FALSE(context.isPrivateBrowsing);
        }
    }
}
