#include "capture/atspi/FrameMatch.h"

#include <gtest/gtest.h>

using namespace pastframe::atspi;

namespace {

const QRect kLeft(0, 0, 1200, 800);
const QRect kRight(719, 243, 1200, 800);
const QRect kPopup(103, 25, 1030, 88);

FrameCandidate frame(const char* name, QRect extents, bool defunct = false) {
    FrameCandidate candidate;
    if (name)
        candidate.name = QString::fromUtf8(name);
    candidate.extents = extents;
    candidate.defunct = defunct;
    return candidate;
}

} // namespace

TEST(FrameMatch, PicksTheFrameThatIsTheWindow) {
    struct Case {
        const char* what;
        std::vector<FrameCandidate> frames;
        std::optional<QString> title;
        QRect geometry;
        std::optional<size_t> expected;
    };
    const QString alpha = QStringLiteral("Alpha Page - Chromium");
    const QString beta = QStringLiteral("Beta Page - Chromium");
    const Case cases[] = {
        // Chromium leaves "(Incognito)" out of the X11 title but not out of the frame's name.
        {"incognito name begins with the title",
         {frame("Alpha Page - Chromium", kLeft), frame(nullptr, kPopup),
          frame("Beta Page - Chromium (Incognito)", kLeft)},
         beta,
         kLeft,
         2},
        {"normal window beside an incognito one on the same spot",
         {frame("Alpha Page - Chromium", kLeft), frame("Beta Page - Chromium (Incognito)", kLeft)},
         alpha,
         kLeft,
         0},
        // Chromium in Hebrew: the title and the names carry different marks of the writing direction.
        {"right-to-left marks, two windows on the same spot",
         {frame("\u200fAlpha Page - Chromium (\u05d2\u05dc\u05d9\u05e9\u05d4 \u05d1\u05e1\u05ea\u05e8)", kLeft),
          frame("Beta Page - Chromium", kLeft)},
         QString::fromUtf8("\u200f\u202aAlpha Page - Chromium\u202c\u200f"),
         kLeft,
         0},
        {"same page in two windows, told apart by geometry",
         {frame("Beta Page - Chromium", kLeft), frame("Beta Page - Chromium (Incognito)", kRight)},
         beta,
         kRight,
         1},
        {"same page in two windows on the same spot cannot be told apart",
         {frame("Beta Page - Chromium", kLeft), frame("Beta Page - Chromium (Incognito)", kLeft)},
         beta,
         kLeft,
         std::nullopt},
        {"geometry within a border's width",
         {frame("Alpha Page", QRect(1, 2, 1199, 799)), frame("Alpha Page", kRight)},
         QStringLiteral("Alpha Page"),
         kLeft,
         0},
        {"a name that lags behind the title: geometry alone",
         {frame("Untitled - Chromium", kLeft), frame(nullptr, kPopup)},
         alpha,
         kLeft,
         0},
        {"no geometry known: the name alone",
         {frame("Alpha Page - Chromium", {}), frame("Beta Page - Chromium", {})},
         alpha,
         {},
         0},
        {"no geometry known, two names fit",
         {frame("Beta Page - Chromium", {}), frame("Beta Page - Chromium (Incognito)", {})},
         beta,
         {},
         std::nullopt},
        {"name and geometry point at different frames",
         {frame("Alpha Page - Chromium", kRight), frame("Untitled", kLeft)},
         alpha,
         kLeft,
         std::nullopt},
        {"a title that is only the end of the name does not fit",
         {frame("Alpha Page - Chromium", {})},
         QStringLiteral("Chromium"),
         {},
         std::nullopt},
        {"a defunct frame is never the window",
         {frame("Alpha Page - Chromium", kLeft, true)},
         alpha,
         kLeft,
         std::nullopt},
        {"no title, one frame on the spot",
         {frame("Alpha Page - Chromium", kLeft), frame(nullptr, kPopup)},
         std::nullopt,
         kLeft,
         0},
        {"no title and no geometry", {frame("Alpha Page - Chromium", kLeft)}, std::nullopt, {}, std::nullopt},
        {"no frames", {}, alpha, kLeft, std::nullopt},
        {"Firefox private window with the page's title",
         {frame("Beta Page \u2014 Mozilla Firefox Private Browsing", kRight), frame("Alpha Page", kLeft)},
         QString::fromUtf8("Beta Page \u2014 Mozilla Firefox Private Browsing"),
         kRight,
         0},
    };
    for (const Case& test : cases)
        EXPECT_EQ(matchFrame(test.frames, test.title, test.geometry), test.expected) << test.what;
}
