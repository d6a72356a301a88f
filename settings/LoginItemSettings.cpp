#include "settings/LoginItemSettings.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"

namespace pastframe {

LoginItemSettings::LoginItemSettings(LoginItem item, QObject* parent) : QObject(parent), m_item(std::move(item)) {
    refreshStatus();
}

QString LoginItemSettings::statusText(LoginItem::Status status) {
    switch (status) {
    case LoginItem::Status::notRegistered:
        return QStringLiteral("Disabled");
    case LoginItem::Status::enabled:
        return QStringLiteral("Enabled");
    case LoginItem::Status::requiresApproval:
        return QStringLiteral("Turned off in the desktop’s startup settings");
    case LoginItem::Status::notFound:
        return QStringLiteral("Unavailable for this installation");
    }
    return QStringLiteral("Unknown");
}

void LoginItemSettings::refreshStatus() {
    const LoginItem::Status status = m_item.status();
    m_isOpenAtLoginEnabled = status == LoginItem::Status::enabled;
    m_statusText = statusText(status);
    emit changed();
}

void LoginItemSettings::setOpenAtLogin(bool enabled) {
    m_errorMessage.reset();
    try {
        if (enabled)
            m_item.registerMainApp();
        else
            m_item.unregisterMainApp();
    } catch (const std::exception& error) {
        m_errorMessage = describeError(error);
        qCCritical(AppLogger::appLifecycle()).noquote() << "Failed to update login item setting:" << *m_errorMessage;
    }
    refreshStatus();
}

} // namespace pastframe
