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
        {QStringLiteral("InPrivate - Microsoft Edge"), false},
        {QStringLiteral("Private"), false},
        {QStringLiteral("Inbox - Chromium"), false},
        {QString(), false},
        {std::nullopt, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserIdentity::titleIndicatesPrivateWindow(test.title), test.isPrivate)
            << (test.title ? test.title->toStdString() : "absent");
}

TEST(BrowserIdentity, KnowsBrowsersByWindowClass) {
    for (const char* browser : {"firefox", "firefox-esr", "Google-chrome", "Chromium", "chromium", "Brave-browser",
                                "Microsoft-edge", "Vivaldi-stable", "Google-chrome-unstable"})
        EXPECT_TRUE(BrowserIdentity::isBrowser(QString::fromLatin1(browser))) << browser;
    EXPECT_FALSE(BrowserIdentity::isBrowser(QStringLiteral("Firefox-nightly")));
    EXPECT_FALSE(BrowserIdentity::isBrowser(QStringLiteral("XTerm")));
    EXPECT_FALSE(BrowserIdentity::isBrowser(std::nullopt));
}
