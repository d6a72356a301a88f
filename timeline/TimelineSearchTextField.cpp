#include "timeline/TimelineSearchTextField.h"

namespace pastframe {

TimelineSearchTextField::TimelineSearchTextField(QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder());
    QFont font = this->font();
    font.setPixelSize(25);
    setFont(font);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 120));
    setPalette(palette);
    setMinimumHeight(32);
}

void TimelineSearchTextField::syncText(const QString& text) {
    if (this->text() != text)
        setText(text);
}

void TimelineSearchTextField::focusTextField() {
    if (!window() || !window()->isVisible())
        return;
    setFocus(Qt::OtherFocusReason);
    deselect();
    setCursorPosition(int(text().size()));
}

} // namespace pastframe
