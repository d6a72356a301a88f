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
        ASSERT_FALSE(memory.lostBrowserWindow(kDialog, kServed));
        EXPECT_EQ(memory.lostBrowserWindow(kDialog, test.now), test.lost);
        EXPECT_EQ(memory.lostBrowserWindow(kDialog, test.now), test.lost) << "asked again";
    }
}

TEST(ServedWindowMemory, NamesOnceServedStayWithTheWindowThatServedThem) {
    ServedWindowMemory memory;
    EXPECT_TRUE(memory.rememberNames(kDialog, {}).classes.isEmpty());
    EXPECT_FALSE(memory.lostBrowserWindow(kDialog, std::nullopt)) << "a window that never served a browser window";
    memory.rememberNames(kDialog, {{QStringLiteral("PastframeVault")}, {QStringLiteral("pastframe-vault")}});
    const ServedWindowMemory::Names later = memory.rememberNames(kDialog, {{QStringLiteral("PastframeEditor")}, {}});
    EXPECT_EQ(later.classes, QSet<QString>({QStringLiteral("PastframeVault"), QStringLiteral("PastframeEditor")}));
    EXPECT_EQ(later.instanceNames, QSet<QString>({QStringLiteral("pastframe-vault")}));
    EXPECT_TRUE(memory.rememberNames(kDialog + 1, {}).classes.isEmpty()) << "another window";
}
