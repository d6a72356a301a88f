#include "capture/x11/ServedWindowMemory.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::x11::ServedWindowMemory;

namespace {

constexpr uint32_t kDialog = 0x3400005;

const BrowserWindow kServed{.processID = 4100,
                            .windowID = 0x1200007,
                            .bundleIdentifier = QStringLiteral("Chromium"),
                            .title = QStringLiteral("Mango - Chromium (Incognito)")};

BrowserWindow changed(const std::function<void(BrowserWindow&)>& change) {
    BrowserWindow window = kServed;
    change(window);
    return window;
}

} // namespace

// An id is handed out again once its X client has gone: only the same window of the same program
// is the window the dialog was seen serving.
TEST(ServedWindowMemory, ABrowserWindowIsLostUnlessTheChainStillLeadsToTheSameWindowOfTheSameProgram) {
    struct Case {
        const char* name;
        std::optional<BrowserWindow> now;
        bool lost;
    };
    const Case cases[] = {
        {"the same window, on another page and place", changed([](BrowserWindow& window) {
             window.title = QStringLiteral("Papaya - Chromium (Incognito)");
             window.geometry = QRect(10, 10, 400, 300);
         }),
         false},
        {"no browser window", std::nullopt, true},
        {"another browser window", changed([](BrowserWindow& window) { window.windowID = 0x1200099; }), true},
        {"its id, made by another process", changed([](BrowserWindow& window) { window.processID = 4200; }), true},
        {"its id, another browser's",
         changed([](BrowserWindow& window) { window.bundleIdentifier = QStringLiteral("Brave-browser"); }), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ServedWindowMemory memory;
        ASSERT_FALSE(memory.lostBrowserWindow(kDialog, {}, kServed));
        EXPECT_EQ(memory.lostBrowserWindow(kDialog, {}, test.now), test.lost);
        EXPECT_EQ(memory.lostBrowserWindow(kDialog, {}, test.now), test.lost) << "asked again";
    }
}

TEST(ServedWindowMemory, NamesOnceServedStayWithTheWindowThatServedThem) {
    ServedWindowMemory memory;
    EXPECT_TRUE(memory.rememberNames(kDialog, {}, {}).classes.isEmpty());
    EXPECT_FALSE(memory.lostBrowserWindow(kDialog, {}, std::nullopt)) << "a window that never served a browser window";
    memory.rememberNames(kDialog, {}, {{QStringLiteral("PastframeVault")}, {QStringLiteral("pastframe-vault")}});
    const ServedWindowMemory::Names later =
        memory.rememberNames(kDialog, {}, {{QStringLiteral("PastframeEditor")}, {}});
    EXPECT_EQ(later.classes, QSet<QString>({QStringLiteral("PastframeVault"), QStringLiteral("PastframeEditor")}));
    EXPECT_EQ(later.instanceNames, QSet<QString>({QStringLiteral("pastframe-vault")}));
    EXPECT_TRUE(memory.rememberNames(kDialog + 1, {}, {}).classes.isEmpty()) << "another window";
}

// A window that a dialog's program opens for the dialog once the window at the end of the dialog's
// chain is gone (the file chooser's "replace the file?" box) serves what the windows up its chain
// were seen serving, however far up, whether or not they were seen themselves, and keeps it as its
// own once its chain no longer leads there.
TEST(ServedWindowMemory, AWindowServesWhatTheWindowsUpItsChainWereSeenServing) {
    constexpr uint32_t kNeverSeen = 0x3400011, kBox = 0x3400012, kGone = 0x1200007;
    const QString vault = QStringLiteral("PastframeVault");
    struct Case {
        const char* name;
        std::vector<uint32_t> chain;
        std::optional<BrowserWindow> now;
        bool inherits;
        bool lost;
    };
    const Case cases[] = {
        {"made for the dialog, whose window is gone", {kDialog, kGone}, std::nullopt, true, true},
        {"made for a dialog of the dialog", {kNeverSeen, kDialog, kGone}, std::nullopt, true, true},
        {"made for the dialog, whose window is still there", {kDialog}, kServed, true, false},
        {"made for the dialog, which now serves another window",
         {kDialog},
         changed([](BrowserWindow& window) { window.windowID = 0x1200099; }),
         true,
         true},
        {"made for a window that served nothing", {kNeverSeen}, std::nullopt, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ServedWindowMemory memory;
        ASSERT_FALSE(memory.lostBrowserWindow(kDialog, {}, kServed));
        memory.rememberNames(kDialog, {}, {{vault}, {}});
        EXPECT_EQ(memory.rememberNames(kBox, test.chain, {}).classes.contains(vault), test.inherits);
        EXPECT_EQ(memory.lostBrowserWindow(kBox, test.chain, test.now), test.lost);
        EXPECT_EQ(memory.rememberNames(kBox, {}, {}).classes.contains(vault), test.inherits) << "its chain broken";
        EXPECT_EQ(memory.lostBrowserWindow(kBox, {}, test.now), test.lost) << "its chain broken";
    }
}

// A dialog whose chain ends at a window that no longer exists serves a window nothing is known of,
// unless it or a window up its chain was seen serving that window while it existed. Once found so, it
// keeps that, whatever its chain leads to afterwards (the gone window's id handed to another window),
// and so does a window made for it.
TEST(ServedWindowMemory, ADialogWhoseWindowWentBeforeItWasSeenServesAWindowNothingIsKnownOf) {
    constexpr uint32_t kGone = 0x1200007, kOther = 0x1200099, kBetween = 0x3400011, kBox = 0x3400012;
    struct Look {
        uint32_t window;
        x11::ServedChain chain;
    };
    struct Case {
        const char* name;
        std::vector<Look> before;
        Look now;
        bool unknown;
    };
    const Case cases[] = {
        {"seen only once its window was gone", {}, {kDialog, {{kGone}, true}}, true},
        {"seen serving its window while it existed", {{kDialog, {{kGone}, false}}}, {kDialog, {{kGone}, true}}, false},
        {"seen serving another window", {{kDialog, {{kOther}, false}}}, {kDialog, {{kGone}, true}}, true},
        {"a window up its chain seen serving it",
         {{kBetween, {{kGone}, false}}},
         {kBox, {{kBetween, kGone}, true}},
         false},
        {"made for a dialog seen only once its window was gone",
         {{kDialog, {{kGone}, true}}},
         {kBox, {{kDialog, kGone}, true}},
         true},
        {"its window's id taken by another window since",
         {{kDialog, {{kGone}, true}}},
         {kDialog, {{kGone}, false}},
         true},
        {"made for that dialog since", {{kDialog, {{kGone}, true}}}, {kBox, {{kDialog, kGone}, false}}, true},
        {"its chain ending at a window that exists", {}, {kDialog, {{kBetween, kOther}, false}}, false},
        {"transient for no window", {}, {kDialog, {{}, false}}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ServedWindowMemory memory;
        for (const Look& look : test.before)
            memory.servesUnknownWindow(look.window, look.chain);
        EXPECT_EQ(memory.servesUnknownWindow(test.now.window, test.now.chain), test.unknown);
        EXPECT_EQ(memory.servesUnknownWindow(test.now.window, {}), test.unknown) << "its chain broken since";
    }
}
