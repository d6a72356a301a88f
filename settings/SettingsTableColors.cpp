#include "settings/SettingsTableColors.h"

#include <algorithm>

namespace pastframe::SettingsTableColors {

QColor color(const QList<QColor>& alternating, const QColor& textBackground, const QColor& selected, Stripe stripe,
             Selection selection) {
    if (selection == Selection::selected)
        return selected;
    if (alternating.isEmpty())
        return textBackground;
    if (stripe == Stripe::alternate)
        return alternating.first();
    return alternating.at(std::min<qsizetype>(alternating.size() - 1, 1));
}

QColor color(const QPalette& palette, Stripe stripe, Selection selection) {
    return color({palette.color(QPalette::Base), palette.color(QPalette::AlternateBase)}, palette.color(QPalette::Base),
                 palette.color(QPalette::Highlight), stripe, selection);
}

} // namespace pastframe::SettingsTableColors
