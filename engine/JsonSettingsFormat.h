#pragma once

#include <QSettings>

namespace pastframe {

// A QSettings file format that keeps each value's type: a JSON object whose booleans, integers,
// doubles, texts and arrays are JSON's own, and whose byte data is {"$base64": "..."}. (The INI
// format stores every value as text, so a text "7" and an integer 7 could not be told apart.)
// An integral number reads back as an integer, any other number as a double.
namespace JsonSettingsFormat {

// Registered once, on first use.
QSettings::Format format();

// The settings file at `path`, in this format.
std::unique_ptr<QSettings> open(const QString& path);

bool read(QIODevice& device, QSettings::SettingsMap& map);
bool write(QIODevice& device, const QSettings::SettingsMap& map);

} // namespace JsonSettingsFormat
} // namespace pastframe
