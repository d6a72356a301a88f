#include "app/auth/PamAuthenticator.h"

#include "engine/base/AppLogger.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>
#include <vector>

namespace pastframe {

namespace {

struct Conversation {
    const QByteArray* password;
};

// Answers every hidden prompt with the password; PAM frees (and its modules overwrite) the copies.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    auto* conversation = static_cast<Conversation*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            replies[i].resp =
                strndup(conversation->password->constData(), static_cast<size_t>(conversation->password->size()));
            if (!replies[i].resp) {
                for (int j = 0; j < i; ++j) {
                    if (replies[j].resp) {
                        explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                        std::free(replies[j].resp);
                    }
                }
                std::free(replies);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

struct PamEnd {
    int* status;
    void operator()(pam_handle_t* handle) const { pam_end(handle, *status); }
};

} // namespace

PamAuthenticator::PamAuthenticator(QString serviceName, QString userName)
    : m_serviceName(std::move(serviceName)), m_userName(std::move(userName)) {}

QString PamAuthenticator::currentUserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return {};
}

void PamAuthenticator::wipe(QByteArray& secret) {
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

PamAuthenticator::Result PamAuthenticator::authenticate(QByteArray& password) const {
    const QString user = m_userName.isEmpty() ? currentUserName() : m_userName;
    // The password must not contain NUL: PAM takes C strings, and a cut-off password must not pass.
    if (user.isEmpty() || password.contains('\0')) {
        wipe(password);
        return user.isEmpty() ? Result::unavailable : Result::denied;
    }
    password.detach();
    Conversation conversation{&password};
    const pam_conv conv{&converse, &conversation};

    // Linux-PAM itself reads the stack of "other" when /etc/pam.d has no file for our service.
    pam_handle_t* rawHandle = nullptr;
    int status = pam_start(m_serviceName.toLocal8Bit().constData(), user.toLocal8Bit().constData(), &conv, &rawHandle);
    if (status != PAM_SUCCESS || !rawHandle) {
        qCWarning(AppLogger::authentication, "PAM could not start: %s", pam_strerror(rawHandle, status));
        if (rawHandle)
            pam_end(rawHandle, status);
        wipe(password);
        return Result::unavailable;
    }
    std::unique_ptr<pam_handle_t, PamEnd> handle(rawHandle, PamEnd{&status});

    status = pam_authenticate(handle.get(), PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle.get(), PAM_SILENT);
    wipe(password);

    switch (status) {
    case PAM_SUCCESS:
        return Result::granted;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_ACCT_EXPIRED:
    case PAM_PERM_DENIED:
    case PAM_NEW_AUTHTOK_REQD:
        qCInfo(AppLogger::authentication, "PAM denied the password: %s", pam_strerror(handle.get(), status));
        return Result::denied;
    default:
        qCWarning(AppLogger::authentication, "PAM could not check the password: %s",
                  pam_strerror(handle.get(), status));
        return Result::unavailable;
    }
}

} // namespace pastframe
