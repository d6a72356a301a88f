#pragma once

#include <QSettings>
#include <QStringList>

#include <memory>
#include <optional>

namespace pastframe {

// A QSettings file format that keeps each value's type: a JSON object whose booleans, integers,
// doubles, texts and arrays are JSON's own, and whose byte data is {"$base64": "..."}. (The INI
// format stores every value as text, so a text "7" and an integer 7 could not be told apart.)
// An integral number reads back as an integer, any other number as a double.
namespace JsonSettingsFormat {

// A file larger than this is no settings file of this program (one with every setting and a
// thousand excluded applications stays below 100 KB): it is not read, so that a file written over
// with something else cannot hold up the start.
constexpr qint64 kLargestFile = 1024 * 1024;

// Registered once, on first use.
QSettings::Format format();

// The settings file at `path`, in this format.
std::unique_ptr<QSettings> open(const QString& path);

// Refuses text that is no JSON object, and more than kLargestFile bytes.
bool read(QIODevice& device, QSettings::SettingsMap& map);
bool write(QIODevice& device, const QSettings::SettingsMap& map);

// The members of a file's top-level object as `read` gives them, and the names of the members
// that hold no value at all (null), which `read` leaves out as if they were not there. None when
// the text is not one JSON object.
struct Members {
    QSettings::SettingsMap values;
    QStringList withoutValue;
};
std::optional<Members> parse(const QByteArray& contents);

// The settings in the file at `path` as `read` gives them: empty when there is no file, none when
// it is no regular file or cannot be opened or read.
std::optional<QSettings::SettingsMap> readFile(const QString& path);

// Whether `map` holds `value` under `key` in the form this format stores it (a list of texts and
// a text array are then the same).
bool holds(const QSettings::SettingsMap& map, const QString& key, const QVariant& value);

// What can still be read from a file that is not valid JSON (a stray comma, a missing quote): each
// member of the top-level object whose value reads on its own, so that one mistake costs only the
// member it is in.
struct Salvage {
    QSettings::SettingsMap values;
    // Names of members whose value could not be read.
    QStringList unreadable;
    // The first mistake in plain words, with its line and column, or what the file holds instead of
    // a settings object.
    QString problem;
    // The text is valid JSON, only no object: the problem says what it is instead.
    bool isOtherValue = false;
};
Salvage salvage(const QByteArray& contents);

} // namespace JsonSettingsFormat
} // namespace pastframe
