#include "settings/SettingsText.h"

#include <QLabel>

namespace pastframe::SettingsText {

namespace {
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // A wrapped label may be given more height than its lines need; the text stays at the top.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
} // namespace

QLabel* primaryHelp(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLabel* help(const QString& text, QWidget* parent) {
    QLabel* label = primaryHelp(text, parent);
    // A role, not a colour: it follows the palette when the desktop switches between light and dark.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* value(const QString& text, QWidget* parent) {
    return plainLabel(text, parent);
}

} // namespace pastframe::SettingsText
