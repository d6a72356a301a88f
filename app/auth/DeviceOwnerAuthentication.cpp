#include "app/auth/DeviceOwnerAuthentication.h"

#include "app/auth/PamAuthenticator.h"
#include "app/auth/PasswordPromptDialog.h"
#include "engine/AppLogger.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

namespace pastframe {

void authenticateUser(const QString& reason, std::function<void(bool)> done) {
    auto* dialog = new PasswordPromptDialog(reason);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int code) {
        if (code != QDialog::Accepted) {
            qCInfo(AppLogger::authentication, "Timeline unlock denied: the prompt was cancelled");
            done(false);
            return;
        }
        auto password = std::make_shared<QByteArray>(dialog->takePassword());
        auto* watcher = new QFutureWatcher<PamAuthenticator::Result>();
        QObject::connect(watcher, &QFutureWatcher<PamAuthenticator::Result>::finished, watcher, [watcher, done] {
            const PamAuthenticator::Result result = watcher->result();
            watcher->deleteLater();
            switch (result) {
            case PamAuthenticator::Result::granted:
                qCInfo(AppLogger::authentication, "Timeline unlock evaluated, success: true");
                done(true);
                break;
            case PamAuthenticator::Result::denied:
                qCInfo(AppLogger::authentication, "Timeline unlock evaluated, success: false");
                done(false);
                break;
            case PamAuthenticator::Result::unavailable:
                qCWarning(AppLogger::authentication, "Cannot evaluate the password, denying access");
                done(false);
                break;
            }
        });
        watcher->setFuture(QtConcurrent::run([password] { return PamAuthenticator().authenticate(*password); }));
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace pastframe
