#pragma once

#include <QString>
#include <array>

namespace pastframe {

// The settings window's tabs, in tab order. The selected one is kept in the settings file by its raw
// value (OstrelSettings::selectedSettingsTab); the tray menu sets it to open the window on a chosen
// tab.
enum class SettingsTab { general, storage, audio, privacy };

inline constexpr std::array<SettingsTab, 4> kAllSettingsTabs = {SettingsTab::general, SettingsTab::storage,
                                                                SettingsTab::audio, SettingsTab::privacy};

namespace SettingsTabs {

QString rawValue(SettingsTab tab);
// Any value that is not one of the four raw values reads as General.
SettingsTab fromStoredValue(const QString& raw);
QString title(SettingsTab tab);
// A freedesktop icon name for the tab.
QString iconName(SettingsTab tab);
// The height the window takes for a tab whose content has not been measured yet.
int fallbackHeight(SettingsTab tab);

} // namespace SettingsTabs
} // namespace pastframe
