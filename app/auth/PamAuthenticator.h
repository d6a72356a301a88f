#pragma once

#include <QByteArray>
#include <QString>

namespace pastframe {

// Checks the account password of the user who runs the program against the system's PAM stack.
// Blocking (PAM modules may sleep on a failure): call it off the GUI thread.
class PamAuthenticator {
public:
    enum class Result {
        granted,
        // Wrong password or unknown user.
        denied,
        // The PAM stack could not give an answer (no such service, a module missing or broken).
        unavailable,
    };

    static inline const QString kServiceName = QStringLiteral("pastframe");

    // An empty userName means the account the process runs as.
    explicit PamAuthenticator(QString serviceName = kServiceName, QString userName = {});

    // Wipes `password` before returning, whatever the outcome.
    Result authenticate(QByteArray& password) const;

    static QString currentUserName();
    static void wipe(QByteArray& secret);

private:
    QString m_serviceName;
    QString m_userName;
};

} // namespace pastframe
