#pragma once

#include <QString>

namespace pastframe {

// The canonically composed form (NFC) of a text, so that keys spelled with precomposed or
// combining accents compare equal. Text made only of characters below U+0300 is NFC already and
// comes back untouched without the cost of normalising.
inline QString canonicallyComposed(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x300)
            return text.normalized(QString::NormalizationForm_C);
    return text;
}

} // namespace pastframe
