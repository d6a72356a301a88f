#pragma once

#include <QSet>
#include <QString>

namespace pastframe {

// Which applications are never captured. An application is known by the X11 WM_CLASS class
// string of its windows (for installed applications also a .desktop file's StartupWMClass).
namespace ApplicationExclusions {

// Password managers excluded while "excludePasswordManagers" is on. Exact, case-sensitive match.
const QSet<QString>& builtInPasswordManagerBundleIdentifiers();

// False for identifiers of helpers, login windows and widget extensions, which name no
// application the user could pick.
bool isAppBundleIdentifier(const QString& identifier);

// The members that name applications; logs how many were dropped.
QSet<QString> removeNonAppExclusions(const QSet<QString>& identifiers);

} // namespace ApplicationExclusions
} // namespace pastframe
