#include "app/AwaitedAnswer.h"

#include "settings/SettingsTab.h"

namespace pastframe::AwaitedAnswers {

QString settingsTab(AwaitedAnswer answer) {
    switch (answer) {
    case AwaitedAnswer::excludedApplications:
        return SettingsTabs::rawValue(SettingsTab::privacy);
    case AwaitedAnswer::retentionPeriod:
        return SettingsTabs::rawValue(SettingsTab::storage);
    }
    return {};
}

QString waitingText(AwaitedAnswer answer) {
    switch (answer) {
    case AwaitedAnswer::excludedApplications:
        return QStringLiteral("Screen recording waits until you check the applications to exclude in Settings, "
                              "Privacy");
    case AwaitedAnswer::retentionPeriod:
        return QStringLiteral("Old history is not deleted until you choose how long to keep it in Settings, Storage");
    }
    return {};
}

} // namespace pastframe::AwaitedAnswers
