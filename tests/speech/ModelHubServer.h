#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace pastframe::testing {

// A tiny HTTP/1.1 server on 127.0.0.1 standing in for the model hub. Each path answers with a
// scripted response; unknown paths answer 404.
class ModelHubServer : public QObject {
    Q_OBJECT

public:
    struct Response {
        Response() = default;
        Response(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {}, qint64 sendBytes = -1,
                 bool hold = false)
            : status(status), body(std::move(body)), headers(std::move(headers)), sendBytes(sendBytes), hold(hold) {}

        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // How much of the body to send; -1 sends it all. Content-Length always announces the whole body.
        qint64 sendBytes = -1;
        // After sending `sendBytes`, keep the connection open (a stalled transfer) instead of closing it.
        bool hold = false;
    };

    ModelHubServer();
    QUrl baseUrl() const;
    void setResponse(const QString& path, Response response);
    int requestCount(const QString& path) const { return m_requests.value(path); }
    // Closes connections that `hold` keeps open.
    void closeHeld();
    // Connections accepted and not yet closed by either side.
    int openConnections() const { return m_open; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QString, Response> m_responses;
    QHash<QString, int> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
    int m_open = 0;
};

} // namespace pastframe::testing
