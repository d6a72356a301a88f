#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace pastframe::SettingsText {

// Explanatory text under a control, in the palette's secondary text colour; wraps to the width
// it is given and is never cut off. Shown verbatim (no rich text).
QLabel* help(const QString& text, QWidget* parent = nullptr);
// The same in the ordinary text colour.
QLabel* primaryHelp(const QString& text, QWidget* parent = nullptr);
// A value read out to the user, such as the disk space in use.
QLabel* value(const QString& text, QWidget* parent = nullptr);

} // namespace pastframe::SettingsText
