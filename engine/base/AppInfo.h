#pragma once

#include <QString>

namespace pastframe {

// The application's own identity. The build configuration stands in for the information
// property list (values compiled in by CMake).
namespace AppInfo {

QString displayName();
QString shortVersion();
QString bundleIdentifier();
// A value of the build configuration, trimmed; empty when missing.
QString infoString(const QString& key);

} // namespace AppInfo
} // namespace pastframe
