#include "timeline/core/TimelinePlayheadLabel.h"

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
