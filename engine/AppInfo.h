#pragma once

#include <QString>

namespace pastframe {

// The application's own identity. The build configuration stands in for the information
// property list; tests may replace individual values through setInfoValueForTesting.
namespace AppInfo {

QString displayName();
QString shortVersion();
QString bundleIdentifier();
// A value of the build configuration, trimmed; empty when missing.
QString infoString(const QString& key);

} // namespace AppInfo
} // namespace pastframe
