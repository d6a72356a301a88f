// The notice of a settings file that lost settings: what to do comes first, settings are named as
// Settings and the tray menu show them, and the body stays short enough for a notification.
#include "engine/SafeguardNotices.h"
#include "engine/SettingsValueRules.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

using Kind = SettingsFileDamage::Kind;

const QString kChoosePeriod = QStringLiteral("Old history is not deleted until you choose how long to keep it");

// What the program writes, but for set-up, which a kept history stands in for.
QStringList everyKeyButSetUp() {
    QStringList keys = SettingsValueRules::alwaysWrittenKeys();
    keys.removeAll(QStringLiteral("onboardingCompleted"));
    return keys;
}

TEST(SafeguardNotices, ASettingsNoticeSaysWhatToDoFirstNamesSettingsAsShownAndStaysShort) {
    struct Case {
        const char* name;
        Kind kind;
        QStringList lost;
        QStringList fromLastGoodCopy;
        bool retentionHeld;
        bool exclusionsUnconfirmed;
        QString first;     // how the body begins
        QStringList said;  // pieces it holds
        qsizetype longest; // characters
    };
    const QString privacy = SafeguardNotices::kExclusionsUnconfirmed;
    const Case cases[] = {
        {"every setting but set-up lost beside a history, no copy",
         Kind::missingSettings,
         everyKeyButSetUp(),
         {},
         true,
         true,
         kChoosePeriod,
         {QStringLiteral("Settings, Privacy and switch it on in the menu."),
          QStringLiteral("Back to their defaults: Skip Private Browsing Windows and 11 more.")},
         270},
        {"an earlier version's file without the period and the list",
         Kind::unsaid,
         {QStringLiteral("retentionPeriod"), QStringLiteral("blacklistedBundleIdentifiers")},
         {},
         true,
         true,
         kChoosePeriod,
         {privacy},
         200},
        {"an earlier version's file, the list from the copy",
         Kind::unsaid,
         {QStringLiteral("retentionPeriod")},
         {QStringLiteral("blacklistedBundleIdentifiers")},
         true,
         false,
         kChoosePeriod,
         {QStringLiteral("Taken from their last good copy: Apps Excluded from Capture.")},
         200},
        {"three settings lost, nothing waits",
         Kind::missingSettings,
         {QStringLiteral("includeCursor"), QStringLiteral("recordOnBattery"),
          QStringLiteral("excludePasswordManagers")},
         {},
         false,
         false,
         QStringLiteral("Back to their defaults: Block Password Managers, Record on Battery Power and showing the "
                        "pointer."),
         {},
         200},
        {"four from the copy, one lost",
         Kind::missingSettings,
         {QStringLiteral("timelineToggleShortcut")},
         {QStringLiteral("transcriptionModel"), QStringLiteral("recordAudioEnabled"),
          QStringLiteral("requireBiometricUnlockForTimeline"), QStringLiteral("selectedMicrophoneDeviceUID")},
         false,
         false,
         QStringLiteral("Taken from their last good copy: Require Password to View Timeline and 3 more."),
         {QStringLiteral("Back to their defaults: Toggle Timeline shortcut.")},
         200},
        {"values of the wrong type, taken from the copy",
         Kind::wrongType,
         {},
         {QStringLiteral("excludePrivateBrowsing"), QStringLiteral("notifyWhenCapturePausesOnBattery")},
         false,
         false,
         QStringLiteral("Values in ~/.config/Pastframe/settings.json were of the wrong type."),
         {QStringLiteral("Skip Private Browsing Windows and Notify When Recording Pauses on Battery")},
         220},
        {"the whole file lost, no copy",
         Kind::garbled,
         everyKeyButSetUp(),
         {},
         true,
         true,
         kChoosePeriod,
         {QStringLiteral("your settings are back to their defaults"),
          QStringLiteral("It is kept as settings.json.unreadable.")},
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFileDamage damage;
        damage.kind = c.kind;
        damage.path = QDir::homePath() + QStringLiteral("/.config/Pastframe/settings.json");
        damage.problem = c.kind == Kind::wrongType
                             ? QStringLiteral("the values of \"excludePrivateBrowsing\", "
                                              "\"notifyWhenCapturePausesOnBattery\" are of the wrong type")
                             : QStringLiteral("nothing in it reads as a setting");
        damage.lost = c.lost;
        damage.fromLastGoodCopy = c.fromLastGoodCopy;
        damage.setUpTakenAsDone = c.lost.size() > 3;
        if (SettingsFileDamage::isWholeFileLost(c.kind) || c.kind == Kind::wrongType)
            damage.keptAt = damage.path + QStringLiteral(".unreadable");
        const UserNotice told = SafeguardNotices::settingsFileDamaged(damage, c.retentionHeld, c.exclusionsUnconfirmed);
        const std::string body = told.body.toStdString();
        EXPECT_TRUE(told.body.startsWith(c.first)) << body;
        for (const QString& piece : c.said)
            EXPECT_TRUE(told.body.contains(piece)) << piece.toStdString() << " in " << body;
        for (const QString& key : SettingsValueRules::knownKeys())
            EXPECT_FALSE(told.body.contains(key)) << key.toStdString() << " in " << body;
        EXPECT_LE(told.body.size(), c.longest) << body;
    }
}

} // namespace
