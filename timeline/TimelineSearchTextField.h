#pragma once

#include <QLineEdit>

namespace pastframe {

// The timeline's search field: one line, large type, no frame, long queries scroll sideways.
// Return submits; the text goes to the view on every change.
class TimelineSearchTextField final : public QLineEdit {
    Q_OBJECT
public:
    static QString placeholder() { return QStringLiteral("Search anything you\u2019ve seen, said or heard"); }

    explicit TimelineSearchTextField(QWidget* parent = nullptr);

    // Shows `text` unless the field already holds it, so typing is never disturbed.
    void syncText(const QString& text);
    // Takes the keyboard focus with the caret at the end and nothing selected (when in a window).
    void focusTextField();
};

} // namespace pastframe
