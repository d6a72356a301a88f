// Every question asked before something is deleted: Return answers Cancel, and the window is wide
// enough for its whole title.
#include "settings/DeletionConfirmation.h"
#include "settings/LoadingButton.h"
#include "settings/StorageTab.h"
#include "settings/TranscriptionModelRow.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// The settings window over an engine with history older than a week, and a model row.
struct DeletingSettings {
    SettingsFixture settings;
    std::unique_ptr<SettingsView> view;
    int modelRemovals = 0;
    std::unique_ptr<TranscriptionModelRow> modelRow;

    DeletingSettings() {
        settings.engine.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
        settings.engine.store->storedFrames = {
            storedFrame(settings.engine.clock->now() - std::chrono::hours(24 * 20), 1)};
        view = settings.makeView();
        view->selectTab(SettingsTab::storage);
        view->show();
        settings.engine.settle();
        modelRow = std::make_unique<TranscriptionModelRow>(
            TranscriptionModel::multilingualSmall,
            TranscriptionModelRow::Actions{[] {}, [] {}, [] {}, [this] { ++modelRemovals; }});
        modelRow->setState({false, std::nullopt, true, true});
        modelRow->show();
    }
    StorageTab& storage() { return view->storageTab(); }
};

} // namespace

TEST(DeletionConfirmation, ReturnCancelsAndTheWholeTitleFits) {
    const struct {
        const char* title;
        std::function<DeletionConfirmation*(DeletingSettings&)> open;
        std::function<bool(DeletingSettings&)> deleted;
    } cases[] = {
        {"Shorten Retention Period?",
         [](DeletingSettings& s) {
             QComboBox* picker = s.storage().retentionPicker();
             const int oneWeek = picker->findText(QStringLiteral("1 Week"));
             picker->setCurrentIndex(oneWeek);
             emit picker->activated(oneWeek);
             return s.storage().openConfirmation();
         },
         [](DeletingSettings& s) {
             s.settings.engine.settle();
             return s.settings.engine.settings->retentionPeriod() != OstrelRetentionPeriod::forever ||
                    s.settings.engine.store->storedFrames.isEmpty();
         }},
        {"Delete All Data?",
         [](DeletingSettings& s) {
             s.storage().deleteButton()->click();
             return s.storage().openConfirmation();
         },
         [](DeletingSettings& s) {
             s.settings.engine.settle();
             return s.settings.engine.store->count("deleteAllData") > 0;
         }},
        {"Remove Multilingual (Small)?",
         [](DeletingSettings& s) {
             s.modelRow->removeButton()->click();
             return s.modelRow->removeConfirmation();
         },
         [](DeletingSettings& s) { return s.modelRemovals > 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        DeletingSettings s;
        QPointer<DeletionConfirmation> box = c.open(s);
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(box->defaultButton(), box->cancelButton());
        EXPECT_GE(box->width(), DeletionConfirmation::widthForTitle(box->windowTitle(), box->font()))
            << "the title bar has room for the whole title";

        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 2000)) << "Return closes the question";
        EXPECT_FALSE(c.deleted(s)) << "Return deleted something";
    }
}
