#include "settings/PopupEscapeFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>

namespace pastframe {

bool PopupEscapeFilter::eventFilter(QObject* watched, QEvent* event) {
    // Accepted, the override keeps the key from the shortcuts; the list still gets it and closes.
    if (event->type() == QEvent::ShortcutOverride && QApplication::activePopupWidget() &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
        event->accept();
    return QObject::eventFilter(watched, event);
}

} // namespace pastframe
