#include "capture/BrowserIdentity.h"

#include <gtest/gtest.h>

using namespace pastframe;

TEST(BrowserIdentity, PrivateWindowTitles) {
    struct Case {
        std::optional<QString> title;
        bool isPrivate;
    };
    const Case cases[] = {
        {QStringLiteral("Mozilla Firefox Private Browsing"), true},
        {QStringLiteral("Inbox \u2013 Mozilla Firefox Private Browsing"), true},
        {QStringLiteral("New Tab - Chromium (Incognito)"), true},
        {QStringLiteral("INCOGNITO"), true},
        {QStringLiteral("Google - Private Window"), true},
        {QStringLiteral("Privates Surfen \u2014 Mozilla Firefox"), true},
        {QStringLiteral("NAVIGATION PRIV\u00c9E"), true},
        // The same words with the accent as a combining mark (decomposed form).
        {QStringLiteral("Navigation prive\u0301e - Firefox"), true},
        {QStringLiteral("Navegacio\u0301n privada"), true},
        {QStringLiteral("New tab - [InPrivate] - Microsoft\u200b Edge"), true},
        {QStringLiteral("Falkon (Private Browsing)"), true},
        {QStringLiteral("Private"), false},
        {QStringLiteral("Inbox - Chromium"), false},
        {QString(), false},
        {std::nullopt, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserIdentity::titleIndicatesPrivateWindow(test.title), test.isPrivate)
            << (test.title ? test.title->toStdString() : "absent");
}

TEST(BrowserIdentity, KnowsBrowsersByWindowClassWhateverTheLetterCase) {
    struct Case {
        const char* windowClass;
        bool isBrowser;
        bool alwaysPrivate;
    };
    const Case cases[] = {
        {"firefox", true, false},
        {"firefox-esr", true, false},
        {"Firefox-nightly", true, false},
        {"firefoxdeveloperedition", true, false},
        {"LibreWolf", true, false},
        {"librewolf", true, false},
        {"floorp", true, false},
        {"Waterfox", true, false},
        {"Tor Browser", true, true},
        {"Mullvad Browser", true, true},
        {"Google-chrome", true, false},
        {"google-chrome", true, false},
        {"Chromium", true, false},
        {"CHROMIUM", true, false},
        {"Chromium-browser", true, false},
        {"Brave-browser", true, false},
        {"Microsoft-edge", true, false},
        {"Vivaldi-stable", true, false},
        {"Opera", true, false},
        {"Epiphany", true, false},
        {"org.gnome.Epiphany", true, false},
        {"falkon", true, false},
        {"Midori", true, false},
        {"qutebrowser", true, false},
        {"org.mozilla.firefox", true, false},
        {"XTerm", false, false},
        {"MyFox", false, false},
        {"firefox-helper", false, false},
    };
    for (const Case& test : cases) {
        const QString windowClass = QString::fromLatin1(test.windowClass);
        EXPECT_EQ(BrowserIdentity::isBrowser(windowClass), test.isBrowser) << test.windowClass;
        EXPECT_EQ(BrowserIdentity::isAlwaysPrivateBrowser(windowClass), test.alwaysPrivate) << test.windowClass;
    }
    EXPECT_FALSE(BrowserIdentity::isBrowser(std::nullopt));
}

TEST(BrowserIdentity, AWindowLooksPrivateByItsTitleWhateverItsClass) {
    struct Case {
        const char* name;
        std::optional<QString> windowClass;
        std::optional<QString> title;
        bool looksPrivate;
    };
    const Case cases[] = {
        {"a browser under a class of its own", QStringLiteral("MyFox"),
         QStringLiteral("Inbox \u2014 Mozilla Firefox Private Browsing"), true},
        {"a window without a class", std::nullopt, QStringLiteral("New Tab - Chromium (Incognito)"), true},
        {"a listed browser, title says nothing", QStringLiteral("firefox"), QStringLiteral("Inbox - Firefox"), false},
        {"a browser whose every window is private", QStringLiteral("Tor Browser"), QStringLiteral("Inbox"), true},
        {"an editor", QStringLiteral("PastframeEditor"), QStringLiteral("Shopping list"), false},
        {"nothing known", std::nullopt, std::nullopt, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserIdentity::windowLooksPrivate(test.windowClass, test.title), test.looksPrivate) << test.name;
}
