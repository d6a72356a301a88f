#pragma once

#include "engine/diagnostics/ConfigurationSource.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>
#include <memory>
#include <optional>

namespace pastframe::testing {

// Environment and build configuration as a test sets them.
class FakeConfigurationSource final : public ConfigurationSource {
public:
    QMap<QString, QString> environment;
    QMap<QString, QVariant> info;

    std::optional<QString> environmentValue(const QString& name) const override {
        if (!environment.contains(name))
            return std::nullopt;
        return environment.value(name);
    }
    QVariant infoValue(const QString& key) const override { return info.value(key); }
};

// A minimal HTTP server on 127.0.0.1 that records each POST and answers 200, or, when told to
// be silent, accepts the connection and never answers.
class DiagnosticsTestServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit DiagnosticsTestServer(bool answers = true) : m_answers(answers) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { acceptAll(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return m_connections; }
    const QList<Request>& requests() const { return m_requests; }

    // Every item of every envelope received, in order.
    QList<QJsonObject> items() const {
        QList<QJsonObject> all;
        for (const Request& request : m_requests) {
            const QJsonArray array = QJsonDocument::fromJson(request.body).object().value("items").toArray();
            for (const auto& item : array)
                all.append(item.toObject());
        }
        return all;
    }
    QList<QJsonObject> items(const QString& type) const {
        QList<QJsonObject> matching;
        for (const QJsonObject& item : items())
            if (item.value("type").toString() == type)
                matching.append(item);
        return matching;
    }

private:
    void acceptAll() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                while (auto request = parse(*buffer)) {
                    m_requests.append(*request);
                    if (m_answers) {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
                        socket->flush(); // out now, even if the test blocks this thread next
                    }
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Takes one complete request off the front of the buffer.
    static std::optional<Request> parse(QByteArray& buffer) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return std::nullopt;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.path = start.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return std::nullopt;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        return request;
    }

    QTcpServer m_server;
    const bool m_answers;
    int m_connections = 0;
    QList<Request> m_requests;
};

} // namespace pastframe::testing
