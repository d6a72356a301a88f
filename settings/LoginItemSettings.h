#pragma once

#include "settings/LoginItem.h"

#include <QObject>
#include <QString>
#include <optional>

namespace pastframe {

// Whether the program opens at login, as the autostart entry says, with a short status text and
// the last change's error. Each holder makes its own; the entry is the only state. GUI thread.
class LoginItemSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpenAtLoginEnabled READ isOpenAtLoginEnabled NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)

public:
    explicit LoginItemSettings(LoginItem item = LoginItem(), QObject* parent = nullptr);

    bool isOpenAtLoginEnabled() const { return m_isOpenAtLoginEnabled; }
    QString statusText() const { return m_statusText; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const LoginItem& item() const { return m_item; }

    void refreshStatus();
    // Never throws: a failure fills errorMessage; the published state always ends as the file says.
    void setOpenAtLogin(bool enabled);

    static QString statusText(LoginItem::Status status);

signals:
    void changed();

private:
    LoginItem m_item;
    bool m_isOpenAtLoginEnabled = false;
    QString m_statusText;
    std::optional<QString> m_errorMessage;
};

} // namespace pastframe
