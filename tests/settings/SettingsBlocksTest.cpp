#include "settings/SettingsColumnRow.h"
#include "settings/SettingsRadioButton.h"
#include "settings/SettingsTab.h"
#include "settings/SettingsTableBox.h"
#include "settings/SettingsTableColors.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::SettingsTableColors;

TEST(SettingsTab, StoredValuesReadBackAndAnythingElseOpensGeneral) {
    for (SettingsTab tab : kAllSettingsTabs)
        EXPECT_EQ(SettingsTabs::fromStoredValue(SettingsTabs::rawValue(tab)), tab);
    for (const char* raw : {"", "Audio", " audio", "advanced"})
        EXPECT_EQ(SettingsTabs::fromStoredValue(QString::fromLatin1(raw)), SettingsTab::general) << raw;
    EXPECT_EQ(SettingsTabs::fallbackHeight(SettingsTab::general), 320);
    EXPECT_EQ(SettingsTabs::fallbackHeight(SettingsTab::audio), 560);
}

TEST(SettingsTableColors, FollowTheAlternatingColoursOfThePalette) {
    const QColor base(Qt::white), alternate(Qt::lightGray), highlight(Qt::blue), text(Qt::yellow);
    struct Case {
        QList<QColor> alternating;
        Stripe stripe;
        Selection selection;
        QColor expected;
    } cases[] = {
        {{base, alternate}, Stripe::alternate, Selection::unselected, base},
        {{base, alternate}, Stripe::regular, Selection::unselected, alternate},
        {{base}, Stripe::regular, Selection::unselected, base},
        {{}, Stripe::alternate, Selection::unselected, text},
        {{}, Stripe::regular, Selection::unselected, text},
        {{base, alternate}, Stripe::alternate, Selection::selected, highlight},
        {{}, Stripe::regular, Selection::selected, highlight},
    };
    for (const Case& c : cases)
        EXPECT_EQ(color(c.alternating, text, highlight, c.stripe, c.selection), c.expected);
    EXPECT_EQ(stripeAt(0), Stripe::alternate);
    EXPECT_EQ(stripeAt(3), Stripe::regular);
}

TEST(SettingsTableBox, ShowsExactlyTheVisibleRowsAndScrollsTheRest) {
    SettingsTableBox empty(44, 0);
    EXPECT_EQ(empty.scrollArea()->height(), 0);

    SettingsTableBox table(44, 3);
    table.resize(300, 200);
    EXPECT_EQ(table.scrollArea()->height(), 132);
    for (int i = 0; i < 5; ++i) {
        auto* row = new QLabel(QStringLiteral("row %1").arg(i));
        row->setFixedHeight(44);
        table.addRow(row);
    }
    EXPECT_EQ(table.rowCount(), 5);
    table.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.scrollArea()->verticalScrollBar()->maximum() == 2 * 44; }))
        << table.scrollArea()->verticalScrollBar()->maximum();
    table.clearRows();
    EXPECT_EQ(table.rowCount(), 0);
}

TEST(SettingsRadioButton, AClickRunsTheNewestActionAndLeavesTheSelectionToTheOwner) {
    QWidget container;
    int first = 0, second = 0;
    auto* radio = new SettingsRadioButton(
        QStringLiteral("Use English (Base)"), [&] { ++first; }, &container);
    container.show();
    radio->setAction([&] { ++second; });
    QTest::mouseClick(radio, Qt::LeftButton);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(radio->isChecked());
    radio->setSelected(true);
    QTest::mouseClick(radio, Qt::LeftButton);
    EXPECT_TRUE(radio->isChecked());
    EXPECT_EQ(radio->accessibleName(), QStringLiteral("Use English (Base)"));

    container.setEnabled(false);
    EXPECT_FALSE(radio->isEnabled());
    QTest::mouseClick(radio, Qt::LeftButton);
    EXPECT_EQ(second, 2);
}

TEST(SettingsColumnRow, KeepsTheLabelColumnWidthWhateverTheTitle) {
    SettingsColumnRow shortRow(QStringLiteral("Data"));
    SettingsColumnRow longRow(QStringLiteral("A title much longer than the label column could hold"));
    EXPECT_EQ(shortRow.titleLabel()->text(), QStringLiteral("Data:"));
    shortRow.show();
    longRow.show();
    EXPECT_EQ(shortRow.titleLabel()->width(), SettingsColumnRow::kLabelColumnWidth);
    EXPECT_EQ(longRow.titleLabel()->width(), SettingsColumnRow::kLabelColumnWidth);
}
