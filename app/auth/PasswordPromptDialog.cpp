#include "app/auth/PasswordPromptDialog.h"

#include "app/StatusIcon.h"
#include "app/auth/PamAuthenticator.h"
#include "engine/base/AppInfo.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace pastframe {

namespace {

constexpr int kIconSize = 48;
// Wide enough that the sentences run on lines of several words, as in the desktop's own prompts.
constexpr int kTextWidth = 360;

QString capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// A red that reads on the palette's window colour, light or dark.
QColor warningColour(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() > 0.5 ? QColor(0xb0, 0x1c, 0x1c) : QColor(0xff, 0x8a, 0x80);
}

} // namespace

PasswordPromptDialog::PasswordPromptDialog(const QString& reason, QWidget* parent) : QDialog(parent) {
    setWindowTitle(capitalised(reason) + QStringLiteral(" \u2014 ") + AppInfo::displayName());
    setWindowIcon(StatusIcon::applicationIcon());
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto* icon = new QLabel(this);
    icon->setPixmap(StatusIcon::applicationIcon().pixmap(kIconSize, kIconSize));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* heading = new QLabel(capitalised(reason), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);
    heading->setWordWrap(true);

    auto* body = new QLabel(tr("%1 asks for the password of the account \u201c%2\u201d before it goes on.")
                                .arg(AppInfo::displayName(), PamAuthenticator::currentUserName()),
                            this);
    body->setWordWrap(true);
    body->setMinimumWidth(kTextWidth);

    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("Password"));

    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setObjectName(QStringLiteral("passwordPromptMessage"));
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, warningColour(palette()));
    m_message->setPalette(messagePalette);
    m_message->hide();

    // Text buttons only: the style's check-mark and cross icons match nothing else in the program.
    auto* buttons = new QDialogButtonBox(this);
    m_unlock = buttons->addButton(tr("Unlock"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_cancel->setText(tr("Cancel"));
    for (QPushButton* button : {m_unlock, m_cancel})
        button->setIcon(QIcon());
    m_unlock->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (m_acceptsInput && !m_password->text().isEmpty())
            emit submitted();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_password, &QLineEdit::textChanged, this, &PasswordPromptDialog::updateUnlockButton);

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(10);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addWidget(icon, 0, 0, 4, 1);
    layout->addWidget(heading, 0, 1);
    layout->addWidget(body, 1, 1);
    layout->addWidget(m_password, 2, 1);
    layout->addWidget(m_message, 3, 1);
    layout->addWidget(buttons, 4, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    updateUnlockButton();
    setFocusProxy(m_password);
}

QByteArray PasswordPromptDialog::takePassword() {
    QString text = m_password->text();
    QByteArray password = text.toUtf8();
    text.fill(QChar(0));
    m_password->clear();
    return password;
}

void PasswordPromptDialog::setMessage(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void PasswordPromptDialog::updateUnlockButton() {
    m_unlock->setEnabled(m_acceptsInput && !m_password->text().isEmpty());
}

void PasswordPromptDialog::showReady(const QString& message) {
    m_acceptsInput = true;
    setMessage(message);
    m_password->setEnabled(true);
    m_password->setFocus();
    updateUnlockButton();
}

void PasswordPromptDialog::showChecking() {
    m_acceptsInput = false;
    setMessage(QString());
    m_password->setEnabled(false);
    m_unlock->setEnabled(false);
}

void PasswordPromptDialog::showWaiting(const QString& message) {
    showChecking();
    setMessage(message);
}

void PasswordPromptDialog::showUnavailable(const QString& message) {
    showChecking();
    setMessage(message);
    m_cancel->setFocus();
}

QString PasswordPromptDialog::messageText() const {
    return m_message->isHidden() ? QString() : m_message->text();
}

} // namespace pastframe
