#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace pastframe::SettingsValueRules {

// The type rules of the start-up read of the settings: a value of another type counts as missing.

// A boolean, or a number 0 or 1; any other number is not.
std::optional<bool> asBool(const QVariant& value);
std::optional<qint64> asInteger(const QVariant& value);
// A text, or a number as its decimal text.
std::optional<QString> asText(const QVariant& value);
std::optional<QByteArray> asData(const QVariant& value);
// An array whose members are all texts.
std::optional<QStringList> asTextArray(const QVariant& value);

// The keys the settings read at start-up, and whether `value` is of the type the read takes for
// `key` (true for a key it does not know: that value is no setting's).
const QStringList& knownKeys();
bool hasItsType(const QString& key, const QVariant& value);

// The keys of the settings the program keeps in its file whatever their value, written from its
// first start on: every setting but the microphone (choosing none removes it) and what waits for
// the user (gone when nothing does). Missing from the file of a program that ran before, such a
// key was lost.
const QStringList& alwaysWrittenKeys();

// The mark this version writes beside its settings (true): in a file that carries it, or beside a
// copy that does, a setting of alwaysWrittenKeys that is missing was lost. Earlier versions wrote
// only what was changed, so in their files a missing setting is at its default, as it always was.
const QString& everySettingWrittenKey();

} // namespace pastframe::SettingsValueRules
