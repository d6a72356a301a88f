#pragma once

#include <QColor>
#include <QList>
#include <QPalette>

namespace pastframe::SettingsTableColors {

enum class Stripe { alternate, regular };
enum class Selection { selected, unselected };

// The colour of a stripe or row from the palette's alternating row colours (Base, AlternateBase):
// a selected row takes the highlight; without alternating colours everything takes the text
// background; alternate stripes take the first colour and the others the second (the first again
// when there is only one).
QColor color(const QList<QColor>& alternating, const QColor& textBackground, const QColor& selected, Stripe stripe,
             Selection selection);
// The same read from a palette at the moment of painting, so a palette change is followed.
QColor color(const QPalette& palette, Stripe stripe, Selection selection = Selection::unselected);

// Stripe i of a table (counting from 0) is an alternate one when i is even.
inline Stripe stripeAt(int index) {
    return index % 2 == 0 ? Stripe::alternate : Stripe::regular;
}

} // namespace pastframe::SettingsTableColors
