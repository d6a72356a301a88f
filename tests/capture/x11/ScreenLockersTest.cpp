#include "capture/x11/ScreenLockers.h"

#include <gtest/gtest.h>

using namespace pastframe::x11;

TEST(ScreenLockers, KnowsALockerByItsClassOrInstanceNameInAnyLetterCase) {
    struct Case {
        std::optional<QString> className;
        std::optional<QString> instanceName;
        std::optional<QString> locker;
    };
    const Case cases[] = {
        {QStringLiteral("i3lock"), QStringLiteral("i3lock"), QStringLiteral("i3lock")},
        {QStringLiteral("XScreenSaver"), QStringLiteral("xscreensaver"), QStringLiteral("xscreensaver")},
        {std::nullopt, QStringLiteral("xsecurelock"), QStringLiteral("xsecurelock")},
        {QStringLiteral("XTerm"), QStringLiteral("xterm"), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ScreenLockers::lockerNamed(test.className, test.instanceName), test.locker)
            << test.className.value_or(QStringLiteral("-")).toStdString();
}

TEST(ScreenLockers, ALockerIsInFrontOnlyWhenItsWindowsTogetherCoverTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QString i3lock = QStringLiteral("i3lock"), other = QStringLiteral("xsecurelock");
    struct Case {
        const char* name;
        std::vector<ScreenLockers::LockerWindow> windows;
        std::optional<QString> covering;
    };
    const Case cases[] = {
        {"one window over the screen", {{i3lock, screen}}, i3lock},
        {"one window larger than the screen", {{i3lock, QRect(-2, -2, 1924, 1084)}}, i3lock},
        {"one window on each half", {{i3lock, QRect(0, 0, 960, 1080)}, {i3lock, QRect(960, 0, 960, 1080)}}, i3lock},
        {"one half only", {{i3lock, QRect(0, 0, 960, 1080)}}, std::nullopt},
        {"a strip left uncovered", {{i3lock, QRect(0, 1, 1920, 1079)}}, std::nullopt},
        {"two lockers' halves", {{i3lock, QRect(0, 0, 960, 1080)}, {other, QRect(960, 0, 960, 1080)}}, std::nullopt},
        {"no locker window", {}, std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ScreenLockers::lockerCovering(test.windows, screen), test.covering) << test.name;
}
