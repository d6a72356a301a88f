#include "settings/GeneralTab.h"

#include "settings/LoginItemSettings.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

TEST(GeneralTab, TheBatteryNoticeStaysOnOnlyWhenNotificationsWork) {
    struct Case {
        const char* name;
        bool requestGrants;
        PermissionGrantStatus statusAfterRefusal;
        bool settingsPageExists;
        bool staysOn;
        int settingsOpened;
        bool instructionsShown;
    } cases[] = {
        {"service answers", true, PermissionGrantStatus::missing, true, true, 0, false},
        {"refused, then found after all", false, PermissionGrantStatus::granted, true, true, 0, false},
        {"no service, desktop has a settings page", false, PermissionGrantStatus::missing, true, false, 1, false},
        {"no service and nowhere to send the user", false, PermissionGrantStatus::missing, false, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture f;
        f.notifications.requestGrants = c.requestGrants;
        f.notifications.statusAfterRefusal = c.statusAfterRefusal;
        f.notifications.settingsPageExists = c.settingsPageExists;
        auto view = f.makeView();
        view->show();
        GeneralTab& tab = view->generalTab();
        tab.notifyOnBatterySwitch()->click();
        EXPECT_EQ(f.engine.settings->notifyWhenCapturePausesOnBattery(), c.staysOn);
        EXPECT_EQ(tab.notifyOnBatterySwitch()->isChecked(), c.staysOn);
        EXPECT_EQ(tab.notificationStatus(),
                  c.staysOn ? PermissionGrantStatus::granted : PermissionGrantStatus::missing);
        EXPECT_EQ(f.notifications.settingsOpened, c.settingsOpened);
        EXPECT_EQ(tab.notificationMessage()->isVisible(), c.instructionsShown);
    }
}

TEST(GeneralTab, SwitchingTheNoticeOffAsksNothing) {
    SettingsFixture f;
    f.engine.settings->setNotifyWhenCapturePausesOnBattery(true);
    auto view = f.makeView();
    view->show();
    ASSERT_TRUE(view->generalTab().notifyOnBatterySwitch()->isChecked());
    view->generalTab().notifyOnBatterySwitch()->click();
    EXPECT_FALSE(f.engine.settings->notifyWhenCapturePausesOnBattery());
    EXPECT_EQ(f.notifications.requests, 0);
}

TEST(GeneralTab, OpenOnLoginShowsWhatTheAutostartEntrySays) {
    SettingsFixture f;
    auto view = f.makeView();
    view->show();
    QCheckBox* login = view->generalTab().openOnLoginSwitch();
    login->click();
    EXPECT_TRUE(QFileInfo::exists(f.autostartFolder() + QStringLiteral("/com.tovermil.Pastframe.desktop")));
    EXPECT_TRUE(login->isChecked());
    login->click();
    EXPECT_FALSE(QFileInfo::exists(f.autostartFolder() + QStringLiteral("/com.tovermil.Pastframe.desktop")));
    EXPECT_FALSE(login->isChecked());

    // A folder that cannot be written: the switch falls back and the reason is shown.
    ASSERT_TRUE(QDir(f.autostartFolder()).removeRecursively());
    QFile blocker(f.autostartFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    login->click();
    EXPECT_FALSE(login->isChecked());
    EXPECT_TRUE(view->generalTab().loginItemMessage()->isVisible());
}

// The shortcut line reads as one line, and its button has room around the shortcut whatever its
// length: the row's title, the caption and the button share a centre line.
TEST(GeneralTab, TheShortcutLineIsAlignedAndTheButtonShowsTheWholeShortcut) {
    SettingsFixture f;
    auto view = f.makeView();
    view->show();
    ShortcutRecorderView* recorder = view->generalTab().shortcutRecorder();
    QPushButton* button = recorder->recorderButton();
    const auto labelled = [&](const QString& text) -> QLabel* {
        for (QLabel* label : view->generalTab().findChildren<QLabel*>())
            if (label->text() == text)
                return label;
        return nullptr;
    };
    const auto centreLine = [&](const QWidget* widget) {
        return widget->mapTo(view.get(), widget->rect().center()).y();
    };

    const KeyboardShortcutBinding bindings[] = {
        {0xffc5, KeyboardShortcutBinding::kControl | KeyboardShortcutBinding::kShift, QStringLiteral("F8")},
        KeyboardShortcutBinding::defaultBinding(),
        {0xff56, KeyboardShortcutBinding::kControl | KeyboardShortcutBinding::kAlt | KeyboardShortcutBinding::kMeta,
         QStringLiteral("PgDown")},
    };
    for (const KeyboardShortcutBinding& binding : bindings) {
        recorder->setBinding(binding);
        QApplication::processEvents();
        SCOPED_TRACE(button->text().toStdString());
        const QFontMetrics metrics = button->fontMetrics();
        EXPECT_GE(button->width() - metrics.horizontalAdvance(button->text()), metrics.height())
            << "less than half an em of room on either side";
        ASSERT_NE(labelled(QStringLiteral("Shortcut:")), nullptr);
        ASSERT_NE(labelled(QStringLiteral("Toggle Timeline")), nullptr);
        EXPECT_NEAR(centreLine(labelled(QStringLiteral("Shortcut:"))), centreLine(button), 1);
        EXPECT_NEAR(centreLine(labelled(QStringLiteral("Toggle Timeline"))), centreLine(button), 1);
    }
}
