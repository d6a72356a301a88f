#include "settings/StorageTab.h"

#include "settings/LoadingButton.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

Date daysAgo(const EngineHarness& h, int days) {
    return h.clock->now() - std::chrono::hours(24 * days);
}

int retentionIndex(OstrelRetentionPeriod period) {
    return int(std::find(kAllRetentionPeriods.begin(), kAllRetentionPeriods.end(), period) -
               kAllRetentionPeriods.begin());
}

void choose(StorageTab& tab, OstrelRetentionPeriod period) {
    tab.retentionPicker()->setCurrentIndex(retentionIndex(period));
    emit tab.retentionPicker()->activated(retentionIndex(period));
}

} // namespace

TEST(StorageTab, ShowsADashWhileReadingThenTheTotalAndAFailedReadIsShown) {
    SettingsFixture f;
    f.engine.store->usage = {7, 1000000, 200000, 30000, 4000};
    auto view = f.makeView();
    view->selectTab(SettingsTab::storage);
    view->show();
    StorageTab& tab = view->storageTab();
    EXPECT_EQ(tab.diskSpaceLabel()->text(), QStringLiteral("\u2013"));
    ASSERT_TRUE(pumpUntil([&] { return !tab.isLoadingStorage(); }));
    // The program's own size is not part of the history's.
    EXPECT_EQ(tab.diskSpaceLabel()->text(), StorageTab::formattedTotal(1234000));
    EXPECT_EQ(tab.diskSpaceLabel()->text(), QStringLiteral("1.2 MB"));
    EXPECT_FALSE(tab.errorLabel()->isVisible());

    f.engine.store->failures.insert(QStringLiteral("storageUsage"), QStringLiteral("disk unreadable"));
    tab.refreshUsage();
    ASSERT_TRUE(pumpUntil([&] { return !tab.isLoadingStorage(); }));
    EXPECT_TRUE(tab.errorLabel()->isVisible());
    EXPECT_TRUE(tab.errorLabel()->text().contains(QStringLiteral("disk unreadable")));
    EXPECT_EQ(tab.diskSpaceLabel()->text(), QStringLiteral("1.2 MB"));
}

TEST(StorageTab, AShorterPeriodIsConfirmedBeforeOlderHistoryGoes) {
    SettingsFixture f;
    f.engine.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    f.engine.store->storedFrames = {storedFrame(daysAgo(f.engine, 2), 2), storedFrame(daysAgo(f.engine, 20), 1)};
    auto view = f.makeView();
    view->selectTab(SettingsTab::storage);
    view->show();
    f.engine.settle();
    StorageTab& tab = view->storageTab();

    choose(tab, OstrelRetentionPeriod::oneWeek);
    QMessageBox* box = tab.openConfirmation();
    ASSERT_NE(box, nullptr);
    clickButton(box, QStringLiteral("Cancel"));
    f.engine.settle();
    EXPECT_EQ(f.engine.settings->retentionPeriod(), OstrelRetentionPeriod::forever);
    EXPECT_EQ(tab.retentionPicker()->currentText(), QStringLiteral("Forever"));
    EXPECT_EQ(f.engine.engine->frames().size(), 2);

    QSignalSpy finished(&tab, &StorageTab::storageWorkFinished);
    choose(tab, OstrelRetentionPeriod::oneWeek);
    clickButton(tab.openConfirmation(), QStringLiteral("Delete Older History"));
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(f.engine.settings->retentionPeriod(), OstrelRetentionPeriod::oneWeek);
    EXPECT_EQ(f.engine.engine->frames().size(), 1);
    EXPECT_EQ(f.engine.store->storedFrames.size(), 1u);

    // A longer period deletes nothing, so nothing is asked.
    choose(tab, OstrelRetentionPeriod::oneYear);
    EXPECT_EQ(tab.openConfirmation(), nullptr);
    EXPECT_EQ(f.engine.settings->retentionPeriod(), OstrelRetentionPeriod::oneYear);
}

TEST(StorageTab, DeleteAllDataAsksThenEmptiesTheStoreAndAFailureIsShown) {
    SettingsFixture f;
    f.engine.store->storedFrames = {storedFrame(daysAgo(f.engine, 1), 1)};
    auto view = f.makeView();
    view->selectTab(SettingsTab::storage);
    view->show();
    f.engine.settle();
    StorageTab& tab = view->storageTab();

    tab.deleteButton()->click();
    clickButton(tab.openConfirmation(), QStringLiteral("Cancel"));
    EXPECT_EQ(f.engine.store->count("deleteAllData"), 0);

    f.engine.store->failures.insert(QStringLiteral("deleteAllData"), QStringLiteral("read-only disk"));
    QSignalSpy finished(&tab, &StorageTab::storageWorkFinished);
    tab.deleteButton()->click();
    clickButton(tab.openConfirmation(), QStringLiteral("Delete All Data"));
    EXPECT_TRUE(tab.deleteButton()->isLoading());
    EXPECT_FALSE(tab.deleteButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(tab.deleteButton()->isLoading());
    EXPECT_TRUE(tab.errorLabel()->isVisible());
    EXPECT_TRUE(tab.errorLabel()->text().contains(QStringLiteral("read-only disk")));
    EXPECT_EQ(f.engine.engine->frames().size(), 1);

    f.engine.store->failures.clear();
    tab.deleteButton()->click();
    clickButton(tab.openConfirmation(), QStringLiteral("Delete All Data"));
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 2; }));
    EXPECT_FALSE(tab.errorLabel()->isVisible());
    EXPECT_TRUE(f.engine.engine->frames().isEmpty());
    EXPECT_TRUE(f.engine.store->storedFrames.isEmpty());
}

// The deletion begins at the confirmation: the window closed at once (or the program quit during
// the button's short show of progress) still leaves nothing of the history.
TEST(StorageTab, DeleteAllDataBeginsAtTheConfirmationEvenWhenTheWindowClosesAtOnce) {
    SettingsFixture f;
    f.engine.store->storedFrames = {storedFrame(daysAgo(f.engine, 1), 1)};
    auto view = f.makeView();
    view->selectTab(SettingsTab::storage);
    view->show();
    f.engine.settle();

    view->storageTab().deleteButton()->click();
    clickButton(view->storageTab().openConfirmation(), QStringLiteral("Delete All Data"));
    view.reset();
    ASSERT_TRUE(pumpUntil([&] { return f.engine.store->count("deleteAllData") == 1; }));
    f.engine.settle();
    EXPECT_TRUE(f.engine.store->storedFrames.isEmpty());
    EXPECT_TRUE(f.engine.engine->frames().isEmpty());
}

// While deleting waits for the user (a clock that jumped, a period lost from the settings file),
// choosing the period already shown is how the user confirms it, after the usual question.
TEST(StorageTab, ChoosingTheShownPeriodWhileRetentionWaitsConfirmsIt) {
    SettingsFixture f;
    f.engine.settings->setRetentionPeriod(OstrelRetentionPeriod::oneWeek);
    f.engine.settings->holdRetention();
    f.engine.store->storedFrames = {storedFrame(daysAgo(f.engine, 2), 2), storedFrame(daysAgo(f.engine, 20), 1)};
    auto view = f.makeView();
    view->selectTab(SettingsTab::storage);
    view->show();
    f.engine.settle();
    StorageTab& tab = view->storageTab();
    EXPECT_EQ(f.engine.engine->frames().size(), 2) << "nothing deleted while it waits";
    EXPECT_TRUE(tab.retentionWaitingLabel()->isVisible()) << "the tab says that deleting waits";

    QSignalSpy finished(&tab, &StorageTab::storageWorkFinished);
    choose(tab, OstrelRetentionPeriod::oneWeek);
    QMessageBox* box = tab.openConfirmation();
    ASSERT_NE(box, nullptr);
    clickButton(box, QStringLiteral("Delete Older History"));
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(f.engine.settings->isRetentionHeld());
    EXPECT_FALSE(tab.retentionWaitingLabel()->isVisible());
    EXPECT_EQ(f.engine.engine->frames().size(), 1);
}
