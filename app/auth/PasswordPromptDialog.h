#pragma once

#include <QByteArray>
#include <QDialog>

class QLineEdit;

namespace pastframe {

// Asks for the account password, with the reason the program needs it. The typed text leaves the
// field as soon as it is taken, so the widget holds no copy while PAM works.
class PasswordPromptDialog final : public QDialog {
    Q_OBJECT

public:
    explicit PasswordPromptDialog(const QString& reason, QWidget* parent = nullptr);

    // The password as UTF-8; the caller wipes it. Clears the field.
    QByteArray takePassword();

private:
    QLineEdit* m_password;
};

} // namespace pastframe
