#pragma once

#include <QSet>
#include <QString>
#include <optional>

namespace pastframe {

// Which applications are never captured. An application is known by the X11 WM_CLASS class
// string of its windows (for installed applications also a .desktop file's StartupWMClass).
namespace ApplicationExclusions {

// The excluded identifiers as windows are matched against them. A window is excluded when its
// WM_CLASS class or its instance name equals an excluded identifier without regard to letter case.
// The settings window lets the user pick an application by a running window's class, else by its
// .desktop file's StartupWMClass or desktop id, and it takes the file and the windows for one
// application as desktop shells do: either WM_CLASS part, letter case aside (Chromium's file says
// "chromium", its windows' instance name, beside the class "Chromium"; a file without
// StartupWMClass named "thunderbird" stands for windows of the instance "Mail" and the class
// "Thunderbird"). Whatever it shows as the excluded application must be left out.
class ExcludedApplications {
public:
    explicit ExcludedApplications(const QSet<QString>& identifiers);

    bool isEmpty() const { return m_folded.isEmpty(); }
    bool excludes(const QString& name) const;
    bool excludesAny(const QSet<QString>& names) const;
    bool excludesWindow(const std::optional<QString>& className, const std::optional<QString>& instanceName) const;

private:
    QSet<QString> m_folded;
};

// Password managers excluded while "excludePasswordManagers" is on. Windows match them as
// ExcludedApplications does, and the settings window locks the rows they exclude so.
const QSet<QString>& builtInPasswordManagerBundleIdentifiers();

// False for identifiers of helpers, login windows and widget extensions, which name no
// application the user could pick.
bool isAppBundleIdentifier(const QString& identifier);

// The members that name applications; logs how many were dropped.
QSet<QString> removeNonAppExclusions(const QSet<QString>& identifiers);

} // namespace ApplicationExclusions
} // namespace pastframe
