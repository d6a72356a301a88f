#pragma once

#include <QString>

namespace pastframe {

// A text without the invisible marks that set the writing direction (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069). Browsers in right-to-left languages put them around what they
// show, and not alike in a window's title and in its accessible name: Chromium in Hebrew titles
// its window "\u200F\u202AKiwi - Chromium\u202C\u200F" and names it "\u200FKiwi - Chromium (...)".
inline QString withoutDirectionMarks(const QString& text) {
    QString result = text;
    result.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
               (u >= 0x2066 && u <= 0x2069);
    });
    return result;
}

} // namespace pastframe
