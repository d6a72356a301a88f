#include "engine/RepeatedLines.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

Date at(double seconds) {
    return dateFromSecondsSince1970(1'800'000'000.0 + seconds);
}

} // namespace

TEST(RepeatedLines, EachLineIsWrittenOnceAPeriodAndTwoLinesTakingTurnsDoNotEndEachOthersWait) {
    // Two refusals that come in turn every 2 s, as the screen's and the audio's do.
    RepeatedLines lines;
    QStringList written;
    for (int poll = 0; poll <= 45; ++poll)
        for (const QString& line : {QStringLiteral("screen refused"), QStringLiteral("audio refused")})
            if (const std::optional<QString> text = lines.pass(line, at(poll * 2.0)))
                written << QStringLiteral("%1 %2").arg(poll * 2).arg(*text);
    EXPECT_EQ(written, (QStringList{
                           QStringLiteral("0 screen refused"),
                           QStringLiteral("0 audio refused"),
                           QStringLiteral("60 screen refused (29 more time(s) since it was last logged)"),
                           QStringLiteral("60 audio refused (29 more time(s) since it was last logged)"),
                       }));
}

TEST(RepeatedLines, ALineIsNewsAgainOnceTheConditionEndedOrTheClockWentBack) {
    RepeatedLines lines;
    ASSERT_TRUE(lines.pass(QStringLiteral("refused"), at(0)));
    ASSERT_FALSE(lines.pass(QStringLiteral("refused"), at(10)));
    lines.clear();
    EXPECT_EQ(lines.pass(QStringLiteral("refused"), at(12)), QStringLiteral("refused"));
    // Set back an hour: held back no longer than a period of the clock as it now runs.
    EXPECT_EQ(lines.pass(QStringLiteral("refused"), at(-3600)), QStringLiteral("refused"));
    EXPECT_FALSE(lines.pass(QStringLiteral("refused"), at(-3590)));
}
