#include "capture/RecognizedText.h"

namespace pastframe {

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

QString normalizeRecognizedText(const QString& text) {
    QString result;
    result.reserve(text.size());
    bool atLineStart = true;
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            atLineStart = true;
            pendingSpace = false;
        } else if (c.isSpace()) {
            // QChar::isSpace is exactly the Unicode White_Space property.
            pendingSpace = !atLineStart;
        } else {
            if (atLineStart) {
                if (!result.isEmpty())
                    result += QLatin1Char('\n');
                atLineStart = false;
            } else if (pendingSpace) {
                result += QLatin1Char(' ');
            }
            pendingSpace = false;
            result += c;
        }
    }
    return result;
}

} // namespace pastframe
