#include "capture/x11/WindowContextTracker.h"
#include "TestWindows.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pastframe;
using pastframe::testing::TestDisplay;
using pastframe::testing::TestWindow;

namespace {

// An extractor that records what it was asked and answers as told.
class ScriptedExtractor final : public BrowserURLExtractor {
public:
    std::optional<bool> privateAnswer;
    std::optional<QString> url;
    std::vector<BrowserWindow> asked;
    std::optional<bool> isPrivateWindow(const BrowserWindow& window) override {
        asked.push_back(window);
        return privateAnswer;
    }
    std::optional<QString> focusedURL(const BrowserWindow& window) override {
        asked.push_back(window);
        return url;
    }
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

    WindowContextTracker tracker(std::unique_ptr<BrowserURLExtractor> extractor = nullptr) {
        if (!extractor)
            extractor = std::make_unique<UnknownBrowserURLExtractor>();
        return WindowContextTracker(std::move(extractor), DesktopEntryIndex({m_applications.path()}));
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
    const CaptureContext context = subject.currentContext();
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
    const CaptureContext context = subject.currentContext();
    EXPECT_EQ(context.appBundleIdentifier, QStringLiteral("PastframeLegacy"));
    EXPECT_EQ(context.appName, QStringLiteral("PastframeLegacy"));
    EXPECT_EQ(context.windowTitle, QStringLiteral("Caf\u00e9 legacy"));
}

TEST_F(WindowContextTrackerTest, BrowserWindowsArePrivateByTitleOrByTheExtractor) {
    struct Case {
        const char* name;
        std::optional<QString> title;
        std::optional<bool> extractorSaysPrivate;
        bool expectedPrivate;
    };
    const Case cases[] = {
        {"incognito title", QStringLiteral("New Tab - Chromium (Incognito)"), false, true},
        {"ordinary title, extractor unknown", QStringLiteral("Inbox - Chromium"), std::nullopt, false},
        {"ordinary title, extractor says private", QStringLiteral("Inbox - Chromium"), true, true},
        {"blank title cannot be judged", QStringLiteral("   "), false, true},
    };
    for (const Case& test : cases) {
        TestWindow window(*m_display,
                          {QRect(100, 100, 200, 100), Qt::gray, QStringLiteral("Chromium"), test.title, std::nullopt});
        ASSERT_TRUE(window.show()) << test.name;
        ASSERT_TRUE(window.activate()) << test.name;
        auto extractor = std::make_unique<ScriptedExtractor>();
        ScriptedExtractor* script = extractor.get();
        script->privateAnswer = test.extractorSaysPrivate;
        script->url = QStringLiteral("https://example.org/inbox");
        auto subject = tracker(std::move(extractor));
        const CaptureContext context = subject.currentContext();
        EXPECT_EQ(context.appBundleIdentifier, QStringLiteral("Chromium")) << test.name;
        EXPECT_EQ(context.isPrivateBrowsing, test.expectedPrivate) << test.name;
        EXPECT_EQ(context.browserURL, QStringLiteral("https://example.org/inbox")) << test.name;
        ASSERT_FALSE(script->asked.empty()) << test.name;
        EXPECT_EQ(script->asked.front().processID, int64_t(getpid())) << test.name;
        EXPECT_EQ(script->asked.front().windowID, window.id()) << test.name;
        EXPECT_EQ(script->asked.front().bundleIdentifier, QStringLiteral("Chromium")) << test.name;
    }
}

TEST_F(WindowContextTrackerTest, OtherApplicationsNeverAskTheExtractor) {
    TestWindow window(*m_display, {QRect(100, 100, 200, 100), Qt::gray, QStringLiteral("PastframeEditor"),
                                   QStringLiteral("incognito notes"), std::nullopt});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.activate());
    auto extractor = std::make_unique<ScriptedExtractor>();
    ScriptedExtractor* script = extractor.get();
    script->privateAnswer = true;
    auto subject = tracker(std::move(extractor));
    const CaptureContext context = subject.currentContext();
    EXPECT_FALSE(context.isPrivateBrowsing);
    EXPECT_EQ(context.browserURL, std::nullopt);
    EXPECT_TRUE(script->asked.empty());
}

TEST_F(WindowContextTrackerTest, NoActiveWindowGivesTheEmptyContext) {
    auto subject = tracker();
    const uint32_t activeType = XCB_ATOM_WINDOW;
    const auto saved = m_display->activeWindow();

    m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {XCB_NONE});
    EXPECT_EQ(subject.currentContext(), CaptureContext::empty());

    // A window that has gone away while still named active.
    xcb_window_t gone;
    {
        TestWindow window(*m_display, {QRect(10, 10, 50, 50), Qt::gray, QStringLiteral("PastframeGone"),
                                       QStringLiteral("gone"), std::nullopt});
        gone = window.id();
    }
    m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {gone});
    EXPECT_EQ(subject.currentContext(), CaptureContext::empty());

    m_display->deleteRootProperty("_NET_ACTIVE_WINDOW");
    EXPECT_EQ(subject.currentContext(), CaptureContext::empty());
    if (saved)
        m_display->setRootCardinals("_NET_ACTIVE_WINDOW", activeType, {*saved});
}
