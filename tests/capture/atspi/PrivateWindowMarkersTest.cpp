#include "capture/atspi/PrivateWindowMarkers.h"

#include <gtest/gtest.h>

using namespace pastframe::atspi;

TEST(PrivateWindowMarkers, TitlesOfPrivateWindowsByBrowser) {
    struct Case {
        const char* browser;
        std::optional<QString> title;
        bool isPrivate;
    };
    const Case cases[] = {
        // The shared keywords, in every browser.
        {"firefox", QStringLiteral("Inbox \u2014 Mozilla Firefox Private Browsing"), true},
        {"firefox-esr", QStringLiteral("MOZILLA FIREFOX PRIVATE BROWSING"), true},
        {"Chromium", QStringLiteral("New Tab - Chromium (Incognito)"), true},
        {"Google-chrome", QStringLiteral("Docs - Google Chrome (Incognito)"), true},
        {"Vivaldi-stable", QStringLiteral("Vivaldi - Private Window"), true},
        {"firefox", QStringLiteral("Navigation priv\u00e9e \u2014 Mozilla Firefox"), true},  // composed
        {"firefox", QStringLiteral("Navigation prive\u0301e \u2014 Mozilla Firefox"), true}, // decomposed
        {"firefox", QStringLiteral("NAVIGATION PRIVE\u0301E"), true},
        {"firefox", QStringLiteral("Navegacio\u0301n privada"), true},
        // Edge marks its private windows "InPrivate", which no other title says by chance.
        {"Microsoft-edge", QStringLiteral("New tab - [InPrivate] - Microsoft\u200b Edge"), true},
        {"microsoft-edge-beta", QStringLiteral("INPRIVATE - Microsoft Edge Beta"), true},
        {"Microsoft-edge", QStringLiteral("Private equity news - Microsoft Edge"), false},
        // Brave says "Private", as a word; so do its other channels and packagings.
        {"Brave-browser", QStringLiteral("New Tab - Brave (Private)"), true},
        {"brave-browser-beta", QStringLiteral("New Tab - Brave Beta (Private)"), true},
        {"com.brave.Browser", QStringLiteral("Private"), true},
        {"Brave-browser", QStringLiteral("Private"), true},
        {"Brave-browser", QStringLiteral("Privately held - Brave"), false},
        {"Brave-browser", QStringLiteral("Privacy policy - Brave"), false},
        {"firefox", QStringLiteral("Private - Mozilla Firefox"), false},
        // Nothing private.
        {"firefox", QStringLiteral("Inbox \u2014 Mozilla Firefox"), false},
        {"firefox", QString(), false},
        {"Brave-browser", std::nullopt, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(PrivateWindowMarkers::titleIndicatesPrivateWindow(test.title, QString::fromLatin1(test.browser)),
                  test.isPrivate)
            << test.browser << ": " << (test.title ? test.title->toStdString() : "absent");
}
