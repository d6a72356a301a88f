#include "capture/BrowserIdentity.h"
#include "capture/BrowserProcesses.h"

#include <gtest/gtest.h>

using namespace pastframe;

TEST(BrowserProcessRules, ABrowserIsKnownByItsProgramFileButAnElectronApplicationIsNot) {
    struct Case {
        const char* path;
        std::optional<QString> browser;
    };
    const Case cases[] = {
        {"/usr/lib/chromium/chromium", QStringLiteral("chromium")},
        {"/usr/lib/firefox-esr/firefox-esr", QStringLiteral("firefox-esr")},
        {"/usr/lib/firefox/firefox", QStringLiteral("firefox")},
        {"/opt/google/chrome/chrome", QStringLiteral("google-chrome")},
        {"/snap/chromium/2890/usr/lib/chromium-browser/chrome", QStringLiteral("google-chrome")},
        {"/opt/brave.com/brave/brave", QStringLiteral("brave-browser")},
        {"/opt/microsoft/msedge/msedge", QStringLiteral("microsoft-edge")},
        {"/opt/vivaldi/vivaldi-bin", QStringLiteral("vivaldi")},
        {"/usr/lib/librewolf/librewolf", QStringLiteral("librewolf")},
        {"/app/lib/firefox/firefox", QStringLiteral("firefox")},
        // Upgraded while it runs.
        {"/usr/lib/chromium/chromium (deleted)", QStringLiteral("chromium")},
        // Electron applications and other programs built on a browser engine.
        {"/usr/share/code/code", std::nullopt},
        {"/usr/lib/electron/electron", std::nullopt},
        {"/usr/lib/slack/slack", std::nullopt},
        {"/usr/lib/thunderbird/thunderbird", std::nullopt},
        {"/usr/bin/python3.11", std::nullopt},
        {"/usr/lib/chromium/chrome_crashpad_handler", std::nullopt},
        {"/home/ann/bin/chromium-launcher", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserIdentity::browserOfExecutable(QString::fromLatin1(test.path)), test.browser) << test.path;
}

TEST(BrowserProcessRules, EveryBrowserProgramNamesAListedBrowserOfItsFamily) {
    using BrowserIdentity::BrowserFamily;
    EXPECT_EQ(BrowserIdentity::browserFamily(BrowserIdentity::browserOfExecutable(QStringLiteral("/x/chromium"))),
              BrowserFamily::chromium);
    EXPECT_EQ(BrowserIdentity::browserFamily(BrowserIdentity::browserOfExecutable(QStringLiteral("/x/msedge"))),
              BrowserFamily::chromium);
    EXPECT_EQ(BrowserIdentity::browserFamily(BrowserIdentity::browserOfExecutable(QStringLiteral("/x/firefox-bin"))),
              BrowserFamily::firefox);
    EXPECT_EQ(BrowserIdentity::browserFamily(BrowserIdentity::browserOfExecutable(QStringLiteral("/x/floorp"))),
              BrowserFamily::firefox);
    for (const char* program : {"chromium",  "chromium-browser", "chrome",   "brave",   "msedge",      "vivaldi-bin",
                                "opera",     "yandex_browser",   "thorium",  "firefox", "firefox-bin", "firefox-esr",
                                "librewolf", "waterfox",         "floorp",   "zen",     "zen-bin",     "icecat",
                                "palemoon",  "seamonkey",        "epiphany", "falkon",  "midori"})
        EXPECT_TRUE(BrowserIdentity::isBrowser(
            BrowserIdentity::browserOfExecutable(QStringLiteral("/opt/x/") + QString::fromLatin1(program))))
            << program;
}

TEST(BrowserProcessRules, AWindowIsABrowsersByItsClassOrItsProcessAndFirefoxsAreAlwaysPrivateUnlessKnownOtherwise) {
    const BrowserProcess chromium{QStringLiteral("chromium"), std::nullopt};
    const BrowserProcess recordingFirefox{QStringLiteral("firefox-esr"), false};
    const BrowserProcess privateFirefox{QStringLiteral("firefox-esr"), true};
    const BrowserProcess unreadFirefox{QStringLiteral("firefox-esr"), std::nullopt};
    struct Case {
        const char* name;
        std::optional<QString> windowClass;
        std::optional<BrowserProcess> process;
        std::optional<QString> browser;
        bool alwaysPrivate;
    };
    const Case cases[] = {
        {"a listed class, no process known", QStringLiteral("Chromium"), std::nullopt, QStringLiteral("Chromium"),
         false},
        {"a class of its own, Chromium's process", QStringLiteral("MyChrome"), chromium, QStringLiteral("chromium"),
         false},
        {"no class, Chromium's process", std::nullopt, chromium, QStringLiteral("chromium"), false},
        {"an editor", QStringLiteral("PastframeEditor"), std::nullopt, std::nullopt, false},
        {"Firefox recording history", QStringLiteral("firefox-esr"), recordingFirefox, QStringLiteral("firefox-esr"),
         false},
        {"Firefox in permanent private browsing", QStringLiteral("firefox-esr"), privateFirefox,
         QStringLiteral("firefox-esr"), true},
        {"the same under a class of its own", QStringLiteral("MyFox"), privateFirefox, QStringLiteral("firefox-esr"),
         true},
        {"Firefox whose profile could not be read", QStringLiteral("firefox-esr"), unreadFirefox,
         QStringLiteral("firefox-esr"), true},
        {"Firefox's class, its process unknown", QStringLiteral("firefox"), std::nullopt, QStringLiteral("firefox"),
         true},
        {"Firefox's class on another browser's process", QStringLiteral("firefox"), chromium, QStringLiteral("firefox"),
         true},
        {"a browser that keeps no history", QStringLiteral("Tor Browser"), recordingFirefox,
         QStringLiteral("Tor Browser"), true},
    };
    for (const Case& test : cases) {
        const std::optional<QString> browser = BrowserProcessRules::browserOfWindow(test.windowClass, test.process);
        EXPECT_EQ(browser, test.browser) << test.name;
        if (browser) {
            EXPECT_EQ(BrowserProcessRules::isAlwaysPrivate(*browser, test.process), test.alwaysPrivate) << test.name;
        }
    }
}
