#include "settings/SettingsTab.h"

namespace pastframe::SettingsTabs {

QString rawValue(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("general");
    case SettingsTab::storage:
        return QStringLiteral("storage");
    case SettingsTab::audio:
        return QStringLiteral("audio");
    case SettingsTab::privacy:
        return QStringLiteral("privacy");
    }
    return {};
}

SettingsTab fromStoredValue(const QString& raw) {
    for (SettingsTab tab : kAllSettingsTabs)
        if (rawValue(tab) == raw)
            return tab;
    return SettingsTab::general;
}

QString title(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::storage:
        return QStringLiteral("Storage");
    case SettingsTab::audio:
        return QStringLiteral("Audio");
    case SettingsTab::privacy:
        return QStringLiteral("Privacy");
    }
    return {};
}

QString iconName(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("preferences-system");
    case SettingsTab::storage:
        return QStringLiteral("drive-harddisk");
    case SettingsTab::audio:
        return QStringLiteral("audio-input-microphone");
    case SettingsTab::privacy:
        return QStringLiteral("security-high");
    }
    return {};
}

int fallbackHeight(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return 320;
    case SettingsTab::storage:
        return 390;
    case SettingsTab::audio:
        return 560;
    case SettingsTab::privacy:
        return 600;
    }
    return 320;
}

} // namespace pastframe::SettingsTabs
