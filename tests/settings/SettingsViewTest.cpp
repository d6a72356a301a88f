#include "settings/SettingsView.h"

#include "settings/AudioTab.h"
#include "settings/GeneralTab.h"
#include "settings/PrivacyTab.h"
#include "settings/ShortcutRecorderView.h"
#include "settings/StorageTab.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {
// As the tray menu asks for a tab: in the engine's settings, before it opens the window.
void storeTab(SettingsFixture& f, const QString& raw) {
    f.engine.settings->setSelectedSettingsTab(raw);
}

// A key typed as the display delivers it: to the window that has the keyboard, through Qt's whole
// path (shortcuts, an open list, a keyboard grab, the focused control).
void type(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWindow* focused = QGuiApplication::focusWindow();
    QTest::keyClick(focused ? focused : window.windowHandle(), key, modifiers);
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

// Escape and Ctrl+W close the window, as they do a settings window on a Linux desktop; an open list
// and a shortcut being recorded take Escape for themselves first.
TEST(SettingsView, EscapeAndCtrlWCloseItAfterAnOpenListOrARecordingHadTheirs) {
    enum class Then { closed, openWithTheListClosed, openAndClosedByTheNextEscape };
    struct Case {
        const char* name;
        std::function<void(SettingsView&)> arrange;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Then then;
    };
    const Case cases[] = {
        {"Escape", [](SettingsView&) {}, Qt::Key_Escape, Qt::NoModifier, Then::closed},
        {"Ctrl+W", [](SettingsView&) {}, Qt::Key_W, Qt::ControlModifier, Then::closed},
        // The offscreen platform leaves the closed list's window focused, where a desktop gives the
        // keyboard back to the window: the next Escape is the plain case above.
        {"Escape with the retention list open",
         [](SettingsView& view) {
             view.selectTab(SettingsTab::storage);
             view.storageTab().retentionPicker()->setFocus();
             view.storageTab().retentionPicker()->showPopup();
             ASSERT_NE(QApplication::activePopupWidget(), nullptr);
         },
         Qt::Key_Escape, Qt::NoModifier, Then::openWithTheListClosed},
        {"Escape while a shortcut is recorded",
         [](SettingsView& view) {
             view.generalTab().shortcutRecorder()->toggleRecording();
             ASSERT_TRUE(view.generalTab().shortcutRecorder()->isRecording());
         },
         Qt::Key_Escape, Qt::NoModifier, Then::openAndClosedByTheNextEscape},
    };
    for (const Case& c : cases) {
        SettingsFixture f;
        auto view = f.makeView();
        QSignalSpy disappeared(view.get(), &SettingsView::disappeared);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get())) << c.name;
        c.arrange(*view);
        type(*view, c.key, c.modifiers);
        if (c.then != Then::closed) {
            EXPECT_TRUE(view->isVisible()) << c.name;
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.name;
            EXPECT_FALSE(view->generalTab().shortcutRecorder()->isRecording()) << c.name;
            EXPECT_EQ(view->generalTab().shortcutRecorder()->binding(), KeyboardShortcutBinding::defaultBinding())
                << c.name;
            if (c.then == Then::openWithTheListClosed)
                continue;
            type(*view, c.key, c.modifiers);
        }
        EXPECT_FALSE(view->isVisible()) << c.name;
        EXPECT_EQ(disappeared.count(), 1) << c.name;
    }
}
