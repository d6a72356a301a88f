#include "ModelHubServer.h"

#include <QHostAddress>

namespace pastframe::testing {

ModelHubServer::ModelHubServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_open;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this] { --m_open; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl ModelHubServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void ModelHubServer::setResponse(const QString& path, Response response) {
    m_responses.insert(path, response);
}

void ModelHubServer::closeHeld() {
    for (const auto& socket : m_held)
        if (socket)
            socket->disconnectFromHost();
    m_held.clear();
}

void ModelHubServer::serve(QTcpSocket* socket) {
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    m_requests[path] += 1;

    Response response;
    if (auto it = m_responses.constFind(path); it != m_responses.constEnd())
        response = *it;
    else
        response = Response{404, QByteArrayLiteral("Entry not found"), {}, -1, false};

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket->write(head);
    const qint64 bytes = response.sendBytes < 0 ? response.body.size() : response.sendBytes;
    socket->write(response.body.left(bytes));
    socket->flush();
    if (response.hold)
        m_held << QPointer<QTcpSocket>(socket);
    else
        socket->disconnectFromHost();
}

} // namespace pastframe::testing
