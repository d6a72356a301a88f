#include "capture/tesseract/OCRReadingRules.h"

#include <QStringList>

namespace pastframe {

bool OCRReadingRules::isTerminal(const QString& bundleIdentifier) {
    static const QStringList kTerminals = {
        QStringLiteral("XTerm"),
        QStringLiteral("UXTerm"),
        QStringLiteral("URxvt"),
        QStringLiteral("Rxvt"),
        QStringLiteral("Gnome-terminal"),
        QStringLiteral("konsole"),
        QStringLiteral("Xfce4-terminal"),
        QStringLiteral("Alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("Terminator"),
        QStringLiteral("Tilix"),
        QStringLiteral("st-256color"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("Lxterminal"),
        QStringLiteral("Mate-terminal"),
        QStringLiteral("Qterminal"),
        QStringLiteral("Sakura"),
        QStringLiteral("foot"),
    };
    for (const QString& terminal : kTerminals)
        if (bundleIdentifier.compare(terminal, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace pastframe
