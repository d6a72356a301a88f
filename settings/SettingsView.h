#pragma once

#include "settings/SettingsDependencies.h"
#include "settings/SettingsTab.h"

#include <QWidget>
#include <memory>

class QTabWidget;

namespace pastframe {

class AudioTab;
class GeneralTab;
class LoginItemSettings;
class PopupEscapeFilter;
class PrivacyTab;
class StorageTab;

// The settings window: four tabs over the engine's settings, 600 pixels wide and as high as the
// selected tab's content. The selected tab is remembered in the settings file. Each time
// the window is shown it re-reads the login item and the microphones and applies the retention
// period in the background.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 600;

    explicit SettingsView(SettingsDependencies dependencies, QWidget* parent = nullptr);
    ~SettingsView() override;

    static QString windowTitleText();

    SettingsTab selectedTab() const { return m_selectedTab; }
    void selectTab(SettingsTab tab);
    // Shows the tab kept in the settings file, where the tray menu asks for one; done
    // each time the window appears, and by whoever opens the window while it is on screen.
    void showRequestedTab();
    // The window height for the selected tab: its measured content, else its fallback height.
    int contentHeight() const;

    GeneralTab& generalTab() const { return *m_general; }
    StorageTab& storageTab() const { return *m_storage; }
    AudioTab& audioTab() const { return *m_audio; }
    PrivacyTab& privacyTab() const { return *m_privacy; }
    LoginItemSettings& loginItemSettings() const { return *m_loginItem; }
    QTabWidget* tabs() const { return m_tabs; }

signals:
    // The window was hidden (closed), for the shell's bookkeeping.
    void disappeared();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void handleAppear();
    SettingsTab storedTab() const;
    void fitToSelectedTab();
    QWidget* page(SettingsTab tab) const;

    SettingsDependencies m_dependencies;
    std::unique_ptr<LoginItemSettings> m_loginItem;
    // On the application while the window is shown.
    std::unique_ptr<PopupEscapeFilter> m_popupEscape;
    SettingsTab m_selectedTab = SettingsTab::general;
    QTabWidget* m_tabs;
    GeneralTab* m_general;
    StorageTab* m_storage;
    AudioTab* m_audio;
    PrivacyTab* m_privacy;
};

} // namespace pastframe
