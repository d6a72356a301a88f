#include "app/AppUpdater.h"
#include "app/MenuBarContent.h"
#include "app/MenuBarLabel.h"
#include "app/OstrelShellEngine.h"
#include "app/StatusIcon.h"
#include "app/WindowPresenter.h"
#include "app/WindowRegistry.h"
#include "capture/dbus/SystemCapturePermissionChecker.h"
#include "settings/PrivacyTab.h"
#include "settings/StorageTab.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// The shell as the program assembles it over an engine whose settings file is `fileContents`
// beside an earlier history (none: the settings folder is gone): the tray's label and menu, and
// the windows they open, set-up counted rather than made.
struct WaitingShell {
    SettingsFixture fixture;
    SystemCapturePermissionChecker permissions{[] {
        SystemCapturePermissionChecker::Options options;
        options.screenProbe = [] { return true; };
        return options;
    }()};
    std::unique_ptr<OstrelShellEngine> shell;
    AppUpdater updater{QString(), QString()};
    WindowRegistry windows;
    std::unique_ptr<MenuBarLabel> label;
    std::unique_ptr<MenuBarContent> menu;
    int setUpOpenings = 0;

    explicit WaitingShell(const std::optional<QByteArray>& fileContents) {
        const QString path = fixture.engine.folder.filePath(QStringLiteral("config/pastframe.json"));
        if (fileContents) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*fileContents);
        }
        fixture.engine.settingsToGive = OstrelSettings::fromFile(path, EarlierHistory::kept);
        fixture.engine.settings = fixture.engine.settingsToGive.get();
        shell = std::make_unique<OstrelShellEngine>(fixture.model(), permissions);
        windows.setFactory(WindowKind::settings, [this] { return fixture.makeView(); });
        windows.setFactory(WindowKind::onboarding, [this] {
            ++setUpOpenings;
            return std::make_unique<QWidget>();
        });
        label = std::make_unique<MenuBarLabel>(*shell, updater, nullptr, MenuBarLabel::Windows{[] {}, [] {}, &windows});
        menu = std::make_unique<MenuBarContent>(
            *shell, &updater,
            MenuBarContent::Actions{[this] { WindowPresenter::present(windows, WindowKind::onboarding); },
                                    [this] {
                                        if (auto* view = settingsView())
                                            view->showRequestedTab();
                                        WindowPresenter::present(windows, WindowKind::settings);
                                    },
                                    [] {},
                                    {}});
    }
    ~WaitingShell() { QApplication::closeAllWindows(); }

    SettingsView* settingsView() { return static_cast<SettingsView*>(windows.find(WindowKind::settings)); }
    QAction* row(const QString& text) {
        for (QAction* action : menu->menu()->actions())
            if (action->text() == text)
                return action;
        ADD_FAILURE() << "no menu row " << text.toStdString();
        return nullptr;
    }
    bool settingsOpen() {
        return QTest::qWaitFor([this] { return windows.isVisible(WindowKind::settings); }, 5000);
    }
};

// An upgrade from an earlier version's settings file, and a settings folder deleted under a
// history: recording waits for the exclusion list and deleting for a period. The tray leads to
// the tab of each answer, never to set-up, and the answer starts recording.
TEST(AwaitedAnswerTest, TheTrayLeadsToTheAnswerRecordingWaitsForAndTheAnswerStartsIt) {
    const struct {
        const char* name;
        std::optional<QByteArray> file;
    } cases[] = {
        {"an earlier version's file", QByteArray(R"({"onboardingCompleted": true, "recordScreenEnabled": true})")},
        {"no settings folder", std::nullopt},
    };
    const QString recordingWaits = AwaitedAnswers::waitingText(AwaitedAnswer::excludedApplications);
    const QString deletingWaits = AwaitedAnswers::waitingText(AwaitedAnswer::retentionPeriod);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingShell app(c.file);
        app.label->runStartupSequence();
        ASSERT_FALSE(app.shell->isScreenRunning());
        const QString waitingTip = app.label->trayIcon()->toolTip();
        EXPECT_TRUE(waitingTip.contains(recordingWaits)) << waitingTip.toStdString();
        EXPECT_TRUE(waitingTip.contains(deletingWaits)) << waitingTip.toStdString();
        QAction* recordScreen = app.row(QStringLiteral("Record Screen"));
        ASSERT_TRUE(recordScreen);
        app.menu->refresh();
        EXPECT_EQ(recordScreen->toolTip(), recordingWaits);

        // Record Screen opens Privacy on the row that takes the answer.
        recordScreen->trigger();
        ASSERT_TRUE(app.settingsOpen());
        SettingsView& view = *app.settingsView();
        EXPECT_EQ(view.selectedTab(), SettingsTab::privacy);
        ASSERT_TRUE(view.privacyTab().exclusionsWaiting()->isVisible());
        EXPECT_FALSE(recordScreen->isChecked());
        EXPECT_EQ(app.setUpOpenings, 0) << "set-up opened, which cannot give the answer";

        // Closed and opened from Settings... it comes back where the answer is still awaited.
        view.tabs()->setCurrentIndex(int(SettingsTab::general));
        view.close();
        app.row(QStringLiteral("Settings..."))->trigger();
        ASSERT_TRUE(app.settingsOpen());
        EXPECT_EQ(view.selectedTab(), SettingsTab::privacy);

        // The answer starts recording, without the switch asked again.
        QTest::mouseClick(view.privacyTab().keepExclusionsButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell->isScreenRunning(); }, 5000));
        EXPECT_TRUE(recordScreen->isChecked());
        EXPECT_NE(recordScreen->toolTip(), recordingWaits);
        const QString recordingTip = app.label->trayIcon()->toolTip();
        EXPECT_FALSE(recordingTip.contains(recordingWaits)) << recordingTip.toStdString();
        EXPECT_TRUE(recordingTip.contains(deletingWaits)) << recordingTip.toStdString();

        // What still waits, deleting old history, is answered on Storage.
        view.close();
        app.row(QStringLiteral("Settings..."))->trigger();
        ASSERT_TRUE(app.settingsOpen());
        EXPECT_EQ(view.selectedTab(), SettingsTab::storage);
        EXPECT_EQ(app.setUpOpenings, 0);
    }
}

// The answer given in Settings, without Record Screen asked for first: recording starts where the
// file kept Record Screen on, and a deleted settings folder, which took the switch with it, leaves
// it off, with the tray saying to switch Record Screen on until it is.
TEST(AwaitedAnswerTest, AfterTheAnswerTheTraySaysToSwitchOnRecordScreenWhereItWasLost) {
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        bool recordScreenLost;
    } cases[] = {
        {"an earlier version's file", QByteArray(R"({"onboardingCompleted": true, "recordScreenEnabled": true})"),
         false},
        {"no settings folder", std::nullopt, true},
    };
    const QString recordingWaits = AwaitedAnswers::waitingText(AwaitedAnswer::excludedApplications);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingShell app(c.file);
        app.label->runStartupSequence();
        app.row(QStringLiteral("Settings..."))->trigger();
        ASSERT_TRUE(app.settingsOpen());
        SettingsView& view = *app.settingsView();
        ASSERT_EQ(view.selectedTab(), SettingsTab::privacy);

        QTest::mouseClick(view.privacyTab().keepExclusionsButton(), Qt::LeftButton);
        app.fixture.engine.settle();
        const QString answeredTip = app.label->trayIcon()->toolTip();
        EXPECT_FALSE(answeredTip.contains(recordingWaits)) << answeredTip.toStdString();
        if (!c.recordScreenLost) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell->isScreenRunning(); }, 5000));
            EXPECT_FALSE(app.label->trayIcon()->toolTip().contains(StatusIcon::kSwitchRecordScreenOn));
            continue;
        }
        EXPECT_FALSE(app.shell->isScreenRunning());
        EXPECT_TRUE(answeredTip.contains(StatusIcon::kSwitchRecordScreenOn)) << answeredTip.toStdString();

        // Switched on in the menu, it records, and the tray no longer asks for it.
        QAction* recordScreen = app.row(QStringLiteral("Record Screen"));
        ASSERT_TRUE(recordScreen);
        recordScreen->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell->isScreenRunning(); }, 5000));
        const QString recordingTip = app.label->trayIcon()->toolTip();
        EXPECT_FALSE(recordingTip.contains(StatusIcon::kSwitchRecordScreenOn)) << recordingTip.toStdString();
    }
}

} // namespace
