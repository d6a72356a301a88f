#include "app/auth/DeviceOwnerAuthentication.h"

#include "app/auth/PasswordPrompt.h"
#include "app/auth/PasswordPromptDialog.h"

#include <QApplication>

namespace pastframe {

void authenticateUser(const QString& reason, std::function<void(bool)> done) {
    PasswordPrompt::open(reason, std::move(done));
}

void bringPasswordPromptForward() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* prompt = qobject_cast<PasswordPromptDialog*>(window); prompt && prompt->isVisible()) {
            prompt->raise();
            prompt->activateWindow();
        }
    }
}

} // namespace pastframe
