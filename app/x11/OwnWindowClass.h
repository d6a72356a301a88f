#pragma once

#include <QByteArray>
#include <QObject>

class QWindow;

namespace pastframe {

// Gives every window of the program the WM_CLASS class the rest of the desktop knows it by, its
// bundle identifier. Qt's X11 platform names windows after the application name ("Pastframe"),
// which the settings and the folders use as they are; the recorder, the exclusion list and the
// window manager compare classes with the identifier. Each window is named as Qt creates it,
// before it is mapped, so the window manager never sees another class.
class OwnWindowClass final : public QObject {
public:
    // Watches the application's windows from now on; does nothing on platforms other than X11.
    OwnWindowClass(QObject& application, const QString& instance, const QString& className);

    // The property's bytes: "instance\0class\0".
    static QByteArray wmClassValue(const QString& instance, const QString& className);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void name(QWindow& window) const;

    QByteArray m_value;
};

} // namespace pastframe
