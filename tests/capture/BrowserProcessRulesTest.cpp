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

TEST(BrowserProcessRules,
     AWindowIsABrowsersByItsClassOrItsProcessAndFirefoxsGnomeWebsAndFalkonsAreAlwaysPrivateUnlessKnownOtherwise) {
    const BrowserProcess chromium{QStringLiteral("chromium"), std::nullopt};
    const BrowserProcess recordingFirefox{QStringLiteral("firefox-esr"), false};
    const BrowserProcess privateFirefox{QStringLiteral("firefox-esr"), true};
    const BrowserProcess unreadFirefox{QStringLiteral("firefox-esr"), std::nullopt};
    const BrowserProcess recordingEpiphany{QStringLiteral("epiphany"), false};
    const BrowserProcess incognitoEpiphany{QStringLiteral("epiphany"), true};
    const BrowserProcess recordingFalkon{QStringLiteral("falkon"), false};
    const BrowserProcess privateFalkon{QStringLiteral("falkon"), true};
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
        // GNOME Web and Falkon show private windows in processes of their own, which alone tell.
        {"GNOME Web recording history", QStringLiteral("Epiphany"), recordingEpiphany, QStringLiteral("Epiphany"),
         false},
        {"GNOME Web in its incognito mode", QStringLiteral("Epiphany"), incognitoEpiphany, QStringLiteral("Epiphany"),
         true},
        {"GNOME Web under its application id", QStringLiteral("org.gnome.Epiphany"), incognitoEpiphany,
         QStringLiteral("org.gnome.Epiphany"), true},
        {"GNOME Web whose open files could not be listed", QStringLiteral("Epiphany"),
         BrowserProcess{QStringLiteral("epiphany"), std::nullopt}, QStringLiteral("Epiphany"), true},
        {"GNOME Web's class, its process unknown", QStringLiteral("Epiphany"), std::nullopt, QStringLiteral("Epiphany"),
         true},
        {"GNOME Web's class on Falkon's process", QStringLiteral("Epiphany"), recordingFalkon,
         QStringLiteral("Epiphany"), true},
        {"Falkon recording history", QStringLiteral("Falkon"), recordingFalkon, QStringLiteral("Falkon"), false},
        {"Falkon's private browsing", QStringLiteral("Falkon"), privateFalkon, QStringLiteral("Falkon"), true},
        {"Falkon under a class of its own", QStringLiteral("MyFalkon"), privateFalkon, QStringLiteral("falkon"), true},
        {"the same, recording history", QStringLiteral("MyFalkon"), recordingFalkon, QStringLiteral("falkon"), false},
    };
    for (const Case& test : cases) {
        const std::optional<QString> browser = BrowserProcessRules::browserOfWindow(test.windowClass, test.process);
        EXPECT_EQ(browser, test.browser) << test.name;
        if (browser) {
            EXPECT_EQ(BrowserProcessRules::isAlwaysPrivate(*browser, test.process), test.alwaysPrivate) << test.name;
        }
    }
}

// The command lines that GNOME Web and Falkon start their private windows or throwaway profiles with,
// by hand, from their menus and from their desktop files' actions, and those that only look alike.
TEST(BrowserProcessRules, TheCommandLinesThatStartGnomeWebsAndFalkonsPrivateWindows) {
    struct Case {
        const char* program;
        QStringList arguments;
        bool startsPrivateWindows;
    };
    const Case cases[] = {
        {"epiphany", {"epiphany", "--incognito-mode", "--profile", "/home/ann/.local/share/epiphany"}, true},
        {"epiphany", {"/usr/bin/epiphany", "-i", "https://example.org"}, true},
        {"epiphany", {"epiphany", "--new-window", "-pi"}, true},
        {"epiphany", {"epiphany", "--incognito-mode=1"}, false},
        {"epiphany", {"epiphany", "https://example.org/-i"}, false},
        {"epiphany", {"epiphany", "--profile", "-i"}, false},
        {"epiphany", {"epiphany", "--profile=-i"}, false},
        {"epiphany", {"epiphany", "-l", "-i"}, false},
        {"epiphany", {"epiphany", "-li"}, false},
        {"epiphany", {"epiphany", "--", "-i"}, false},
        // A private instance runs on a throwaway profile unless it is given one, which it keeps.
        {"epiphany", {"epiphany", "--private-instance"}, true},
        {"epiphany", {"/usr/bin/epiphany", "-p", "https://example.org"}, true},
        {"epiphany", {"epiphany", "-lp", "session.xml"}, false},
        {"epiphany", {"epiphany", "-p", "--profile", "/home/ann/work"}, false},
        {"epiphany", {"epiphany", "--profile=/home/ann/work", "--private-instance"}, false},
        {"epiphany", {"epiphany", "--private-instance", "--", "--profile=/home/ann/work"}, true},
        {"epiphany", {"epiphany", "--private-instance=1"}, false},
        {"epiphany", {"epiphany"}, false},
        {"falkon", {"/usr/bin/falkon", "--private-browsing", "--profile=default"}, true},
        {"falkon", {"falkon", "-i", "https://example.org"}, true},
        {"falkon", {"falkon", "-ei"}, true},
        {"falkon", {"falkon", "-p", "-i"}, false},
        {"falkon", {"falkon", "-pi"}, false},
        {"falkon", {"falkon", "--wmclass", "-i"}, false},
        {"falkon", {"falkon", "--incognito-mode"}, false},
        {"falkon", {"falkon", "--new-window"}, false},
        // The same words for programs that mean something else by them.
        {"chromium", {"chromium", "--incognito"}, false},
        {"firefox-esr", {"firefox-esr", "-i"}, false},
        {"", {}, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserProcessRules::argumentsStartPrivateWindows(QString::fromLatin1(test.program), test.arguments),
                  test.startsPrivateWindows)
            << test.program << " " << qPrintable(test.arguments.join(u' '));
}
