#include "settings/SettingsView.h"

#include "settings/AudioTab.h"
#include "settings/GeneralTab.h"
#include "settings/PrivacyTab.h"
#include "settings/ShortcutRecorderView.h"
#include "settings/StorageTab.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {
// As the tray menu asks for a tab: in the engine's settings, before it opens the window.
void storeTab(SettingsFixture& f, const QString& raw) {
    f.engine.settings->setSelectedSettingsTab(raw);
}
} // namespace

TEST(SettingsView, OpensOnTheStoredTabAndRemembersTheChoice) {
    struct Case {
        const char* stored;
        SettingsTab expected;
    } cases[] = {{nullptr, SettingsTab::general},
                 {"audio", SettingsTab::audio},
                 {"privacy", SettingsTab::privacy},
                 {"bogus", SettingsTab::general}};
    for (const Case& c : cases) {
        SettingsFixture f;
        if (c.stored)
            storeTab(f, QString::fromLatin1(c.stored));
        auto view = f.makeView();
        view->show();
        EXPECT_EQ(view->selectedTab(), c.expected) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(view->tabs()->currentIndex(), int(c.expected));
        EXPECT_EQ(view->width(), SettingsView::kWidth);
    }

    SettingsFixture f;
    auto view = f.makeView();
    view->show();
    view->tabs()->setCurrentIndex(int(SettingsTab::storage));
    // Kept in the one settings file with every other setting, not in a file of its own.
    OstrelSettings reread(OstrelSettings::openSettingsFile(f.engine.settings->defaults().fileName()));
    EXPECT_EQ(reread.selectedSettingsTab(), QStringLiteral("storage"));
    // The tray menu asks for the Audio tab before it opens the window again.
    view->hide();
    storeTab(f, QStringLiteral("audio"));
    view->show();
    EXPECT_EQ(view->selectedTab(), SettingsTab::audio);
}

// The tray menu asks for the Audio tab while the window is open on another tab.
TEST(SettingsView, ATabRequestedWhileTheWindowIsOpenIsShown) {
    SettingsFixture f;
    auto view = f.makeView();
    view->show();
    ASSERT_EQ(view->selectedTab(), SettingsTab::general);
    const int generalHeight = view->height();
    storeTab(f, QStringLiteral("audio"));
    view->showRequestedTab();
    EXPECT_EQ(view->selectedTab(), SettingsTab::audio);
    EXPECT_EQ(view->tabs()->currentIndex(), int(SettingsTab::audio));
    EXPECT_EQ(view->height(), view->contentHeight());
    EXPECT_NE(view->height(), generalHeight);
}

TEST(SettingsView, TheWindowIsAsHighAsTheSelectedTabsContent) {
    SettingsFixture f;
    auto view = f.makeView();
    view->show();
    const int general = view->height();
    view->selectTab(SettingsTab::audio);
    const int audio = view->height();
    EXPECT_EQ(audio, view->contentHeight());
    EXPECT_GT(audio, general);
    view->selectTab(SettingsTab::general);
    EXPECT_EQ(view->height(), general);
}

TEST(SettingsView, EveryControlsSettingSurvivesARestart) {
    SettingsFixture f;
    f.devices = {AudioInputDevice{0, QStringLiteral("mic.usb"), QStringLiteral("USB Mic"), false, false}};
    f.applications = {AppExclusionEntry{QStringLiteral("Slack"), QStringLiteral("Slack"), {}, {}}};
    auto view = f.makeView();
    view->show();
    view->generalTab().recordOnBatterySwitch()->click();
    view->generalTab().notifyOnBatterySwitch()->click();
    view->generalTab().shortcutRecorder()->toggleRecording();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 0, 0x6b, 0, QString());
    view->generalTab().shortcutRecorder()->handleKeyPress(press);

    view->selectTab(SettingsTab::storage);
    view->storageTab().requestRetentionPeriod(OstrelRetentionPeriod::oneYear);

    view->selectTab(SettingsTab::audio);
    emit view->audioTab().microphonePicker()->activated(1);
    view->audioTab().selectTranscriptionModel(TranscriptionModel::englishBase);

    view->selectTab(SettingsTab::privacy);
    PrivacyTab& privacy = view->privacyTab();
    privacy.privateBrowsingSwitch()->click();
    privacy.passwordManagersSwitch()->click();
    QSignalSpy loaded(&privacy, &PrivacyTab::applicationsLoaded);
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() == 1; }));
    privacy.setAppExcluded(true, QStringLiteral("Slack"));
    privacy.timelineLockSwitch()->click();
    f.authenticator.answer(true);
    f.engine.settle();

    OstrelSettings reread(OstrelSettings::openSettingsFile(f.engine.settings->defaults().fileName()));
    EXPECT_TRUE(reread.recordOnBattery());
    EXPECT_TRUE(reread.notifyWhenCapturePausesOnBattery());
    EXPECT_EQ(reread.timelineToggleShortcut().displayString(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(reread.retentionPeriod(), OstrelRetentionPeriod::oneYear);
    EXPECT_EQ(reread.selectedMicrophoneDeviceUID(), QStringLiteral("mic.usb"));
    EXPECT_FALSE(reread.excludePrivateBrowsing());
    EXPECT_FALSE(reread.excludePasswordManagers());
    EXPECT_EQ(reread.blacklistedBundleIdentifiers(), QSet<QString>{QStringLiteral("Slack")});
    EXPECT_TRUE(reread.requireBiometricUnlockForTimeline());
}
