#pragma once

#include <QObject>

namespace pastframe {

// Installed on the application while a window closes on Escape: an Escape that an open list (a
// combo box's, a menu) takes is claimed for it before the window's shortcuts see it. Qt 6.4's
// combo box closes its list at that key without claiming it, so the window's Escape would close
// the window under the list as well.
class PopupEscapeFilter final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace pastframe
