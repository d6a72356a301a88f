#include "capture/x11/WindowStack.h"

#include <gtest/gtest.h>

using namespace pastframe::x11;

namespace {
StackedWindow window(const char* bundle, QRect rect) {
    StackedWindow w;
    w.rect = rect;
    w.bundleIdentifier = QString::fromLatin1(bundle);
    return w;
}
StackedWindow embedded(const char* bundle, QRect rect) {
    StackedWindow w = window(bundle, rect);
    w.embeddedIn = 1;
    return w;
}
bool isSecret(const StackedWindow& w) {
    return w.bundleIdentifier == QStringLiteral("Secret");
}
} // namespace

TEST(WindowStack, HidesOnlyTheVisiblePartsOfMatchingWindows) {
    struct Case {
        const char* name;
        std::vector<StackedWindow> bottomFirst;
        QRegion expected;
    };
    const QRect secret(100, 100, 400, 300);
    const Case cases[] = {
        {"alone", {window("Secret", secret)}, QRegion(secret)},
        {"no match", {window("Editor", secret)}, QRegion()},
        {"partly covered",
         {window("Secret", secret), window("Editor", QRect(300, 200, 400, 300))},
         QRegion(secret).subtracted(QRect(300, 200, 400, 300))},
        {"fully covered", {window("Secret", secret), window("Editor", QRect(0, 0, 1000, 1000))}, QRegion()},
        {"covering another window",
         {window("Editor", QRect(300, 200, 400, 300)), window("Secret", secret)},
         QRegion(secret)},
        {"two secret windows overlapping",
         {window("Secret", secret), window("Secret", QRect(450, 350, 100, 100))},
         QRegion(secret).united(QRect(450, 350, 100, 100))},
        {"sandwiched",
         {window("Editor", QRect(0, 0, 50, 50)), window("Secret", secret),
          window("Terminal", QRect(100, 100, 200, 300))},
         QRegion(QRect(300, 100, 200, 300))},
        {"embedded in another window",
         {window("Editor", secret), embedded("Secret", QRect(150, 150, 100, 100))},
         QRegion(QRect(150, 150, 100, 100))},
        {"embedded and partly covered",
         {window("Editor", secret), embedded("Secret", QRect(150, 150, 100, 100)),
          window("Terminal", QRect(200, 0, 400, 400))},
         QRegion(QRect(150, 150, 50, 100))},
        {"a hidden host around an embedded window",
         {window("Secret", secret), embedded("Editor", QRect(150, 150, 100, 100))},
         QRegion(secret)},
    };
    for (const Case& test : cases)
        EXPECT_EQ(visibleRegionOf(test.bottomFirst, isSecret), test.expected) << test.name;
}

TEST(WindowStack, WhatTheWalkDidNotLookIntoIsEachUnwalkedWindowThatShowsClippedToItsTopLevel) {
    using Seen = UnwalkedWindow::Seen;
    struct Case {
        const char* name;
        std::vector<UnwalkedWindow> unwalked;
        QRegion expected;
    };
    const QRect host(100, 100, 400, 300);
    const Case cases[] = {
        {"nothing left", {}, QRegion()},
        {"a window inside", {{Seen::showing, QRect(150, 150, 100, 50)}}, QRegion(QRect(150, 150, 100, 50))},
        {"a window reaching past the top-level's edge",
         {{Seen::showing, QRect(450, 350, 100, 100)}},
         QRegion(QRect(450, 350, 50, 50))},
        {"a window wholly outside", {{Seen::showing, QRect(600, 100, 50, 50)}}, QRegion()},
        {"an unmapped or gone window", {{Seen::notShowing, QRect(150, 150, 100, 50)}}, QRegion()},
        {"several windows",
         {{Seen::showing, QRect(150, 150, 100, 50)},
          {Seen::notShowing, QRect(300, 300, 10, 10)},
          {Seen::showing, QRect(200, 180, 100, 50)}},
         QRegion(QRect(150, 150, 100, 50)).united(QRect(200, 180, 100, 50))},
        {"one window the server did not answer about",
         {{Seen::showing, QRect(150, 150, 100, 50)}, {Seen::unknown, QRect()}},
         QRegion(host)},
    };
    for (const Case& test : cases)
        EXPECT_EQ(unwalkedAreaOf(host, test.unwalked), test.expected) << test.name;
}

// The parts of a top-level that the walk did not look into stand for windows of their own, embedded
// in it: they show where nothing covers them, and cover nothing of the top-level around them.
TEST(WindowStack, AnUnexploredAreaIsLeftOutWhereItShowsAndMayBeABrowsersWindow) {
    StackedWindow host = window("Editor", QRect(100, 100, 400, 300));
    host.topLevel = 7;
    const QRegion area = QRegion(QRect(150, 150, 100, 50)).united(QRect(300, 300, 300, 300));
    const std::vector<StackedWindow> unexplored = unexploredWindowsOf(host, area, 42);
    ASSERT_FALSE(unexplored.empty());
    QRegion covered;
    for (const StackedWindow& part : unexplored) {
        EXPECT_TRUE(part.unexplored);
        EXPECT_EQ(part.embeddedIn, 7u);
        EXPECT_EQ(part.topLevel, 42u);
        EXPECT_FALSE(part.bundleIdentifier);
        covered += part.rect;
    }
    // Within the top-level only.
    EXPECT_EQ(covered, area.intersected(host.rect));

    std::vector<StackedWindow> bottomFirst{host};
    bottomFirst.insert(bottomFirst.end(), unexplored.begin(), unexplored.end());
    bottomFirst.push_back(window("Terminal", QRect(200, 0, 400, 175)));
    const auto isUnexplored = [](const StackedWindow& w) { return w.unexplored; };
    const QRegion expected = covered.subtracted(QRect(200, 0, 400, 175));
    EXPECT_EQ(visibleRegionOf(bottomFirst, isUnexplored), expected);

    const pastframe::ScreenLayout layout = screenLayoutOf(bottomFirst, QRect(0, 0, 1000, 800), isUnexplored);
    EXPECT_EQ(layout.masked, expected);
    ASSERT_EQ(layout.windows.size(), 2);
    EXPECT_EQ(layout.windows[1].bundleIdentifier, QStringLiteral("Editor"));
    EXPECT_EQ(layout.windows[1].visible, QRegion(host.rect).subtracted(QRect(200, 0, 400, 175)));

    // Scattered pieces go as one entry around them all.
    QRegion scattered;
    for (int i = 0; i < 200; ++i)
        scattered += QRect(100 + (i % 20) * 20, 100 + (i / 20) * 20, 1, 1);
    const std::vector<StackedWindow> around = unexploredWindowsOf(host, scattered, 42);
    ASSERT_EQ(around.size(), 1u);
    EXPECT_EQ(around[0].rect, scattered.boundingRect());

    // A browser's window may be in it while it shows, and not once another window covers it.
    EXPECT_TRUE(browserWindowShows(bottomFirst, QRect(0, 0, 1000, 800)));
    bottomFirst.push_back(window("Terminal", QRect(0, 0, 1000, 800)));
    EXPECT_FALSE(browserWindowShows(bottomFirst, QRect(0, 0, 1000, 800)));
}
