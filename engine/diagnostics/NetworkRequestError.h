#pragma once

#include "engine/base/Error.h"

#include <QNetworkReply>

namespace pastframe {

// A failed network transfer, carrying Qt's network error code. The diagnostics layer reports it
// by that code ("url_error_<code>"), never by the address or the server's message.
class NetworkRequestError : public Error {
public:
    explicit NetworkRequestError(QNetworkReply::NetworkError error, int httpStatus = 0)
        : m_error(error), m_httpStatus(httpStatus) {}

    QNetworkReply::NetworkError networkError() const { return m_error; }
    int httpStatus() const { return m_httpStatus; }

    QString domain() const override { return QStringLiteral("Pastframe.NetworkRequestError"); }
    int code() const override { return static_cast<int>(m_error); }
    QString description() const override {
        if (m_httpStatus != 0)
            return QStringLiteral("The server answered with HTTP status %1.").arg(m_httpStatus);
        return QStringLiteral("The network request failed (network error %1).").arg(static_cast<int>(m_error));
    }

private:
    QNetworkReply::NetworkError m_error;
    int m_httpStatus;
};

} // namespace pastframe
