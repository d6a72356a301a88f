#include "settings/TranscriptionModelRow.h"

#include "settings/SettingsRadioButton.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;
using DownloadState = TranscriptionModelManager::DownloadState;

namespace {

struct Counts {
    int select = 0, download = 0, cancel = 0, remove = 0;
};

TranscriptionModelRow::Actions countingActions(Counts& counts) {
    return {[&counts] { ++counts.select; }, [&counts] { ++counts.download; }, [&counts] { ++counts.cancel; },
            [&counts] { ++counts.remove; }};
}

} // namespace

TEST(TranscriptionModelRow, ShowsTheOneControlItsStateCallsFor) {
    struct Case {
        const char* name;
        TranscriptionModelRow::State state;
        bool download, progress, retry, remove, removeEnabled, radioEnabled;
    } cases[] = {
        {"not downloaded", {false, std::nullopt, false, false}, true, false, false, false, false, false},
        {"downloading",
         {false, DownloadState::downloading(0.42), false, false},
         false,
         true,
         false,
         false,
         false,
         false},
        {"downloading over an installed copy",
         {true, DownloadState::downloading(0.1), true, true},
         false,
         true,
         false,
         false,
         true,
         true},
        {"failed",
         {false, DownloadState::failed(QStringLiteral("The model hub answered 404.")), false, false},
         false,
         false,
         true,
         false,
         false,
         false},
        {"downloaded, removable", {false, std::nullopt, true, true}, false, false, false, true, true, true},
        // The only downloaded model can still be chosen; only removal is refused.
        {"only downloaded model", {false, std::nullopt, true, false}, false, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        Counts counts;
        TranscriptionModelRow row(TranscriptionModel::multilingualSmall, countingActions(counts));
        row.show();
        row.setState(c.state);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row.downloadButton()->isVisible(), c.download);
        EXPECT_EQ(row.progressBar()->isVisible(), c.progress);
        EXPECT_EQ(row.stopButton()->isVisible(), c.progress);
        EXPECT_EQ(row.retryButton()->isVisible(), c.retry);
        EXPECT_EQ(row.failureIcon()->isVisible(), c.retry);
        EXPECT_EQ(row.removeButton()->isVisible(), c.remove);
        if (c.remove) {
            EXPECT_EQ(row.removeButton()->isEnabled(), c.removeEnabled);
        }
        EXPECT_EQ(row.radio()->isEnabled(), c.radioEnabled);
    }
}

TEST(TranscriptionModelRow, ProgressFailureAndTextsReadAsTheUserSeesThem) {
    Counts counts;
    TranscriptionModelRow row(TranscriptionModel::multilingualBase, countingActions(counts));
    EXPECT_EQ(TranscriptionModelRow::subtitle(TranscriptionModel::multilingualBase),
              QStringLiteral("99 languages \u00B7 Fastest \u00B7 145 MB"));
    EXPECT_EQ(row.radio()->accessibleName(), QStringLiteral("Use Multilingual (Base)"));

    row.setState({false, DownloadState::downloading(0.425), false, false});
    EXPECT_EQ(row.progressBar()->value(), 43);
    EXPECT_EQ(row.progressBar()->accessibleDescription(), QStringLiteral("43%"));
    row.setState({false, DownloadState::downloading(1.7), false, false});
    EXPECT_EQ(row.progressBar()->value(), 100);
    row.stopButton()->click();
    EXPECT_EQ(counts.cancel, 1);

    row.setState({false, DownloadState::failed(QStringLiteral("Could not reach the model hub.")), false, false});
    EXPECT_EQ(row.retryButton()->toolTip(), QStringLiteral("Could not reach the model hub."));
    row.retryButton()->click();
    EXPECT_EQ(counts.download, 1);
}

TEST(TranscriptionModelRow, RemoveAsksFirstAndOnlyTheDialogsRemoveDeletes) {
    Counts counts;
    TranscriptionModelRow row(TranscriptionModel::multilingualSmall, countingActions(counts));
    row.show();
    row.setState({false, std::nullopt, true, true});

    row.removeButton()->click();
    QMessageBox* box = row.removeConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Remove Multilingual (Small)?"));
    clickButton(box, QStringLiteral("Cancel"));
    EXPECT_EQ(counts.remove, 0);
    EXPECT_EQ(row.removeConfirmation(), nullptr);

    row.removeButton()->click();
    clickButton(row.removeConfirmation(), QStringLiteral("Remove"));
    EXPECT_EQ(counts.remove, 1);
}
