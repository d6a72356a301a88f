#include "timeline/core/TimelinePlayheadLabel.h"
#include "timeline/core/TimelineRelativeTime.h"

#include <gtest/gtest.h>

using namespace pastframe;

// At its own size the label shows its whole text, whatever fraction of a pixel the text's width
// ends in; only a label squeezed narrower elides.
TEST(TimelinePlayheadLabel, ShowsItsWholeTextAtItsSizeHint) {
    for (const QString& text :
         {QStringLiteral("59 minutes ago"), QStringLiteral("57 minutes ago"), QStringLiteral("18 seconds ago"),
          QStringLiteral("2 hours ago"), QStringLiteral("Just now"), QStringLiteral("Yesterday at 11:59 PM"),
          QStringLiteral("3 days ago"), QStringLiteral("1 minute ago")}) {
        SCOPED_TRACE(text.toStdString());
        TimelinePlayheadLabel label;
        label.setText(text);
        label.resize(label.sizeHint());
        EXPECT_EQ(label.shownText(), text);

        label.resize(label.sizeHint().width() / 2, label.sizeHint().height());
        EXPECT_NE(label.shownText(), text);
        EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    }
}

// The label's words for a frame captured a while before now. The newest frame, captured less than
// a second ago (or a moment after the clock was read), is never said to lie in the future.
TEST(TimelineRelativeTime, SaysHowLongAgoInTheLargestWholeUnit) {
    struct Case {
        double secondsBeforeNow; // negative: after now
        const char* expected;
    };
    const Case cases[] = {
        {0, "now"},
        {0.4, "now"},
        {-0.3, "now"},
        {1, "1 second ago"},
        {59.9, "59 seconds ago"},
        {90, "1 minute ago"},
        {2 * 3600 + 59 * 60, "2 hours ago"},
        {8 * 86400, "1 week ago"},
        {400 * 86400, "1 year ago"},
        {-300, "in 5 minutes"}, // the clock was set back since
    };
    const Date now = dateFromSecondsSince1970(1'700'000'000.25);
    for (const Case& c : cases)
        EXPECT_EQ(timelineRelativeTimeText(addingSeconds(now, -c.secondsBeforeNow), now), QLatin1String(c.expected))
            << c.secondsBeforeNow;
}
