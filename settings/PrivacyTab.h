#pragma once

#include "settings/AppExclusionEntry.h"
#include "settings/SettingsColumnPage.h"

#include <QThreadPool>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pastframe {

class ExcludedAppRow;
class OstrelSettings;
class SettingsTableBox;

// The timeline lock, the private-browsing and password-manager switches and the applications
// excluded from capture.
//
// The lock changes only after the account password was accepted: one prompt at a time (the
// switch is disabled while it is open), and a cancelled, refused or failed prompt writes nothing.
// The application list is scanned once for the window, off the GUI thread.
class PrivacyTab : public SettingsColumnPage {
    Q_OBJECT

public:
    using Authenticator = std::function<void(const QString& reason, std::function<void(bool granted)> done)>;
    using ApplicationScan = std::function<std::vector<AppExclusionEntry>()>;

    PrivacyTab(OstrelSettings& settings, Authenticator authenticate, ApplicationScan scanApplications,
               QWidget* parent = nullptr);
    ~PrivacyTab() override;

    void requestTimelineLockChange(bool isOn);
    bool isAuthenticating() const { return m_isAuthenticating; }

    // Starts the scan unless the list is loaded or loading.
    void loadAppExclusionChoices();
    bool isLoadingApplications() const { return m_scanning; }
    const std::optional<std::vector<AppExclusionEntry>>& appExclusionEntries() const { return m_entries; }
    bool isAppExcluded(const QString& bundleID) const;
    void setAppExcluded(bool excluded, const QString& bundleID);
    // The rows as shown, in display order.
    std::vector<ExcludedAppRow*> rows() const;

    QCheckBox* timelineLockSwitch() const { return m_lock; }
    QCheckBox* privateBrowsingSwitch() const { return m_privateBrowsing; }
    QCheckBox* passwordManagersSwitch() const { return m_passwordManagers; }
    SettingsTableBox* applicationTable() const { return m_table; }
    // Shown while recording waits for the user to check the list (it was lost, or the settings
    // file of an earlier version never held it); its button keeps the list as it is.
    QWidget* exclusionsWaiting() const { return m_exclusionsWaiting; }
    QPushButton* keepExclusionsButton() const { return m_keepExclusions; }

signals:
    void applicationsLoaded();
    void timelineLockPromptFinished(bool granted);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void renderSwitches();
    void renderApplications();
    void refreshRowStates();
    void renderExclusionsWaiting();
    // Whether the row cannot be changed: a built-in password manager's while they are blocked.
    bool isLocked(const QString& bundleID) const;

    OstrelSettings& m_settings;
    Authenticator m_authenticate;
    ApplicationScan m_scanApplications;
    bool m_isAuthenticating = false;
    std::optional<std::vector<AppExclusionEntry>> m_entries;
    bool m_scanning = false;
    QCheckBox* m_lock;
    QCheckBox* m_privateBrowsing;
    QCheckBox* m_passwordManagers;
    QLabel* m_loading;
    QWidget* m_exclusionsWaiting;
    QPushButton* m_keepExclusions;
    SettingsTableBox* m_table;
    // Last, so a scan still running ends before what it answers to goes.
    QThreadPool m_scan;
};

} // namespace pastframe
