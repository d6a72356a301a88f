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
