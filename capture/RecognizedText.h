#pragma once

#include <QString>

namespace pastframe {

// Gives recognised text (and the search phrases matched against it) one shape: lines split at
// every line-break kind (LF, VT, FF, CR, CR LF, U+0085, U+2028, U+2029), each line's runs of
// Unicode white space collapsed to one space with none at either end, empty lines dropped, the
// rest joined with "\n". Pure and idempotent; callable from any thread.
QString normalizeRecognizedText(const QString& text);

} // namespace pastframe
