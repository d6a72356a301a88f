#pragma once

#include <QByteArray>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pastframe {

// Asks for the account password, with what the program wants to do ("unlock your timeline") as
// its title. Unlock does not close it: the prompt stays for another try after a wrong password,
// as the desktop's own unlock dialogs do; only Cancel (or closing it) ends it. The typed text
// leaves the field as soon as it is taken, so the widget holds no copy while PAM works.
class PasswordPromptDialog final : public QDialog {
    Q_OBJECT

public:
    explicit PasswordPromptDialog(const QString& reason, QWidget* parent = nullptr);

    // The password as UTF-8; the caller wipes it. Clears the field.
    QByteArray takePassword();

    // Ready for a password; `message` (empty: none) says what happened to the last one.
    void showReady(const QString& message = {});
    // The password is being checked: nothing can be typed or pressed but Cancel.
    void showChecking();
    // A wait after a wrong password: `message` counts it down; nothing can be typed meanwhile.
    void showWaiting(const QString& message);
    // Passwords cannot be checked at all here: only Cancel is left.
    void showUnavailable(const QString& message);

    QString messageText() const;
    QLineEdit& passwordField() { return *m_password; }
    QPushButton& unlockButton() { return *m_unlock; }
    QPushButton& cancelButton() { return *m_cancel; }

signals:
    // Unlock was pressed (or Return typed) with a password in the field.
    void submitted();

private:
    void setMessage(const QString& text);
    void updateUnlockButton();

    QLineEdit* m_password;
    QLabel* m_message;
    QPushButton* m_unlock;
    QPushButton* m_cancel;
    bool m_acceptsInput = true;
};

} // namespace pastframe
