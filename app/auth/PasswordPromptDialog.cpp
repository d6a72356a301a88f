#include "app/auth/PasswordPromptDialog.h"

#include "app/auth/PamAuthenticator.h"
#include "engine/AppInfo.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pastframe {

PasswordPromptDialog::PasswordPromptDialog(const QString& reason, QWidget* parent) : QDialog(parent) {
    setWindowTitle(AppInfo::displayName());
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(tr("%1 wants to %2.\nEnter the password of \"%3\" to allow this.")
                                   .arg(AppInfo::displayName(), reason, PamAuthenticator::currentUserName()),
                               this);
    message->setWordWrap(true);
    layout->addWidget(message);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("Password"));
    layout->addWidget(m_password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Unlock"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QByteArray PasswordPromptDialog::takePassword() {
    QString text = m_password->text();
    QByteArray password = text.toUtf8();
    text.fill(QChar(0));
    m_password->clear();
    return password;
}

} // namespace pastframe
