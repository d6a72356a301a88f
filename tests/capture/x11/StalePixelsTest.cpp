#include "capture/x11/StalePixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using pastframe::x11::StalePixels;

namespace {

constexpr uint32_t kPage = 1, kSecret = 2, kOther = 3, kInputOnly = 4;
const QRect kScreen(0, 0, 1000, 800);
const QRect kSecretRect(100, 100, 300, 200);

// Leftovers as a map, so that a case can name what it expects without caring for the order.
std::map<uint32_t, QRegion> leftoversOf(const std::vector<StalePixels::Leftover>& list) {
    std::map<uint32_t, QRegion> result;
    for (const StalePixels::Leftover& leftover : list)
        result[leftover.window] = leftover.area;
    return result;
}

std::string describe(const std::map<uint32_t, QRegion>& leftovers) {
    std::string text;
    for (const auto& [window, area] : leftovers) {
        text += "window " + std::to_string(window) + ":";
        for (const QRect& r : area)
            text += " " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                    std::to_string(r.height());
        text += "; ";
    }
    return text;
}

// Watching from now on, once every window has repainted what it shows.
void watchRepainted(StalePixels& pixels, std::vector<StalePixels::Window> bottomFirst) {
    pixels.reset(std::move(bottomFirst), kScreen);
    pixels.repainted(kScreen);
}

// A page filling the screen with the secret window over part of it.
StalePixels secretOverPage() {
    StalePixels pixels;
    watchRepainted(pixels, {{kPage, kScreen, true, true}, {kSecret, kSecretRect, true, true}});
    return pixels;
}

} // namespace

TEST(StalePixels, AnAreaAHiddenWindowLeavesShowsItUntilRepainted) {
    struct Case {
        const char* name;
        std::function<void(StalePixels&)> change;
        std::map<uint32_t, QRegion> expected;
    };
    static const QRect moved = kSecretRect.translated(150, 0);
    const Case cases[] = {
        {"the page raised over it",
         [](StalePixels& p) { p.configured(kPage, kScreen, kSecret); },
         {{kSecret, QRegion(kSecretRect)}}},
        {"it lowered under the page",
         [](StalePixels& p) { p.configured(kSecret, kSecretRect, 0); },
         {{kSecret, QRegion(kSecretRect)}}},
        {"it circulated to the bottom",
         [](StalePixels& p) { p.circulated(kSecret, false); },
         {{kSecret, QRegion(kSecretRect)}}},
        {"it unmapped", [](StalePixels& p) { p.unmapped(kSecret); }, {{kSecret, QRegion(kSecretRect)}}},
        {"it destroyed", [](StalePixels& p) { p.destroyed(kSecret); }, {{kSecret, QRegion(kSecretRect)}}},
        {"it reparented away", [](StalePixels& p) { p.departed(kSecret); }, {{kSecret, QRegion(kSecretRect)}}},
        // Its new place shows its own pixels, copied by the server; only the area it left is stale.
        {"it moved",
         [](StalePixels& p) { p.configured(kSecret, moved, kPage); },
         {{kSecret, QRegion(kSecretRect).subtracted(moved)}}},
        {"it shrank",
         [](StalePixels& p) { p.configured(kSecret, QRect(100, 100, 100, 200), kPage); },
         {{kSecret, QRegion(QRect(200, 100, 200, 200))}}},
        {"a window mapped over it",
         [](StalePixels& p) {
             p.created(kOther, QRect(0, 0, 200, 200), true);
             p.mapped(kOther);
         },
         {{kSecret, QRegion(QRect(100, 100, 100, 100))},
          {kPage, QRegion(QRect(0, 0, 200, 200)).subtracted(kSecretRect)}}},
        // Input-only windows show nothing: mapping one changes no pixel.
        {"an input-only window mapped over it and gone again",
         [](StalePixels& p) {
             p.created(kInputOnly, kScreen, false);
             p.mapped(kInputOnly);
             p.unmapped(kInputOnly);
         },
         {}},
        {"configured as it was", [](StalePixels& p) { p.configured(kSecret, kSecretRect, kPage); }, {}},
    };
    for (const Case& test : cases) {
        StalePixels pixels = secretOverPage();
        test.change(pixels);
        EXPECT_EQ(leftoversOf(pixels.leftovers()), test.expected)
            << test.name << ": " << describe(leftoversOf(pixels.leftovers()));
    }
}

TEST(StalePixels, WhatTheScreenShowedBeforeTheWatchingIsUnknownUntilRepainted) {
    // The page was raised over the secret window a moment before the watching began and has not
    // repainted: nothing says so, and the page's area must not count as the page's.
    StalePixels pixels;
    pixels.reset({{kSecret, kSecretRect, true, true}, {kPage, kScreen, true, true}}, kScreen);
    EXPECT_EQ(leftoversOf(pixels.leftovers()), (std::map<uint32_t, QRegion>{{StalePixels::kUnknown, kScreen}}));
    // Changes of hands meanwhile leave it unknown, not the secret window's or the page's.
    pixels.configured(kSecret, kSecretRect, kPage);
    pixels.configured(kSecret, kSecretRect, 0);
    EXPECT_EQ(leftoversOf(pixels.leftovers()), (std::map<uint32_t, QRegion>{{StalePixels::kUnknown, kScreen}}));
    pixels.repainted(QRect(0, 0, 250, 800));
    EXPECT_EQ(leftoversOf(pixels.leftovers()),
              (std::map<uint32_t, QRegion>{{StalePixels::kUnknown, QRegion(250, 0, 750, 800)}}));
    pixels.repainted(kScreen);
    EXPECT_TRUE(pixels.leftovers().empty());
}

TEST(StalePixels, DrawingClearsOnlyTheAreaItCovers) {
    StalePixels pixels = secretOverPage();
    pixels.configured(kPage, kScreen, kSecret);
    pixels.repainted(QRect(0, 0, 250, 800));
    EXPECT_EQ(leftoversOf(pixels.leftovers()), (std::map<uint32_t, QRegion>{{kSecret, QRegion(250, 100, 150, 200)}}));
    pixels.repainted(QRect(250, 0, 750, 250));
    pixels.repainted(QRect(250, 250, 750, 550));
    EXPECT_TRUE(pixels.leftovers().empty());
}

TEST(StalePixels, PixelsNobodyRepaintedKeepTheWindowTheyShow) {
    // The secret window is raised over the page and lowered again before either repainted: its
    // area never showed anything but the page's pixels, then still the page's.
    StalePixels pixels = secretOverPage();
    pixels.configured(kPage, kScreen, kSecret);
    pixels.configured(kSecret, kSecretRect, kPage);
    pixels.configured(kPage, kScreen, kSecret);
    EXPECT_EQ(leftoversOf(pixels.leftovers()), (std::map<uint32_t, QRegion>{{kSecret, QRegion(kSecretRect)}}));

    // The secret window painted meanwhile: from then on the area shows the secret window.
    StalePixels painted;
    watchRepainted(painted, {{kPage, kScreen, true, true}, {kSecret, kSecretRect, true, true}});
    painted.configured(kSecret, kSecretRect, 0);
    EXPECT_EQ(leftoversOf(painted.leftovers()), (std::map<uint32_t, QRegion>{{kSecret, QRegion(kSecretRect)}}));
    painted.configured(kSecret, kSecretRect, kPage);
    EXPECT_EQ(leftoversOf(painted.leftovers()), (std::map<uint32_t, QRegion>{{kSecret, QRegion(kSecretRect)}}));
}

TEST(StalePixels, AWindowMovedBeforeItRepaintedTakesTheStalePixelsAlong) {
    // The page, half the screen wide, is raised over the secret window and dragged right at once:
    // the server copies what the page's area showed, the secret window's pixels among them, and
    // reports that copy as drawing.
    StalePixels pixels;
    const QRect page(0, 0, 500, 800);
    watchRepainted(pixels, {{kPage, page, true, true}, {kSecret, kSecretRect, true, true}});
    pixels.configured(kPage, page, kSecret);
    const QRect moved = page.translated(200, 0);
    pixels.configured(kPage, moved, kSecret);
    pixels.repainted(moved);
    // Where the copy landed, the secret window's pixels went along; the copy of the page's own
    // pixels is not stale. Left behind: the secret window's area the page no longer covers, and the
    // page's pixels over the bare root.
    const QRegion carried = QRegion(kSecretRect.translated(200, 0));
    const QRegion uncovered(100, 100, 100, 200);
    const QRegion pageLeft = QRegion(0, 0, 200, 800).subtracted(kSecretRect);
    EXPECT_EQ(leftoversOf(pixels.leftovers()),
              (std::map<uint32_t, QRegion>{{kSecret, carried.united(uncovered)}, {kPage, pageLeft}}))
        << describe(leftoversOf(pixels.leftovers()));
    // The page's own repaint after the copy does clear it.
    pixels.repainted(moved);
    EXPECT_EQ(leftoversOf(pixels.leftovers()), (std::map<uint32_t, QRegion>{{kSecret, uncovered}, {kPage, pageLeft}}));
}

TEST(StalePixels, ACaptureKeepsWhatWasStaleWhenItStartedAndWhatChangedHandsMeanwhile) {
    StalePixels pixels = secretOverPage();
    pixels.configured(kPage, kScreen, kSecret);
    pixels.beginCapture();
    // A repaint may have come after the screenshot: the capture still counts the area stale.
    pixels.repainted(kScreen);
    pixels.created(kOther, QRect(600, 500, 100, 100), true);
    pixels.mapped(kOther);
    pixels.repainted(QRect(600, 500, 100, 100));
    pixels.unmapped(kOther);
    EXPECT_EQ(leftoversOf(pixels.endCapture()), (std::map<uint32_t, QRegion>{{kSecret, QRegion(kSecretRect)},
                                                                             {kOther, QRegion(600, 500, 100, 100)},
                                                                             {kPage, QRegion(600, 500, 100, 100)}}));
    EXPECT_EQ(leftoversOf(pixels.leftovers()), (std::map<uint32_t, QRegion>{{kOther, QRegion(600, 500, 100, 100)}}));
    EXPECT_TRUE(pixels.endCapture().empty()) << "a capture that did not begin has nothing";
}

TEST(StalePixels, AWindowAskedToRepaintCountsAsDrawnOnceItsProgramDrewInWhatItShows) {
    // The page under the secret window, both drawn by their programs, a window off the screen, and
    // one whose program draws only where the secret window covers it (its frame shows beside).
    const QRect offScreen(1200, 100, 200, 200);
    constexpr uint32_t kFramed = 10, kOverAll = 11;
    const QRect framed(50, 50, 400, 300);
    struct Case {
        const char* name;
        std::function<void(StalePixels&)> after;
        std::vector<uint32_t> notDrawn;
    };
    const Case cases[] = {
        {"nothing drawn yet", [](StalePixels&) {}, {kPage, kSecret}},
        {"the server painted every background", [](StalePixels& p) { p.backgroundPainted(kScreen); }, {kPage, kSecret}},
        // Drawing where the secret window covers the page is the secret window's only.
        {"the secret window drew",
         [](StalePixels& p) { p.repainted(kSecretRect.adjusted(20, 20, -20, -20)); },
         {kPage}},
        {"the page drew beside the secret window",
         [](StalePixels& p) { p.repainted(QRect(600, 500, 10, 10)); },
         {kSecret}},
        {"both drew", [](StalePixels& p) { p.repainted(kScreen); }, {}},
        {"the secret window closed", [](StalePixels& p) { p.unmapped(kSecret); }, {kPage}},
        {"the page went under a window over the whole screen",
         [](StalePixels& p) {
             p.created(kOverAll, kScreen, true);
             p.mapped(kOverAll);
         },
         {}},
        {"given up", [](StalePixels& p) { p.stopAwaitingDrawing(); }, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StalePixels pixels;
        pixels.reset({{kPage, kScreen, true, true},
                      {kFramed, framed, true, true},
                      {kSecret, kSecretRect, true, true},
                      {kOther, offScreen, true, true}},
                     kScreen);
        pixels.awaitDrawing({{kPage, QRegion(kScreen)},
                             {kSecret, QRegion(kSecretRect)},
                             {kOther, QRegion(offScreen)},
                             {kFramed, QRegion(kSecretRect.adjusted(10, 10, -10, -10))}});
        test.after(pixels);
        std::vector<uint32_t> notDrawn = pixels.notYetDrawn();
        std::sort(notDrawn.begin(), notDrawn.end());
        EXPECT_EQ(notDrawn, test.notDrawn);
    }
}
