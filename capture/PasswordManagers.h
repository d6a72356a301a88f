#pragma once

#include <QSet>
#include <QString>

namespace pastframe {

// The password managers excluded from capture unless the user switches that off, by the WM_CLASS
// class of their windows.
QSet<QString> builtInPasswordManagerBundleIdentifiers();

} // namespace pastframe
