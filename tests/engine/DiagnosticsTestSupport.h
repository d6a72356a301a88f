#pragma once

#include "engine/diagnostics/ConfigurationSource.h"
#include "engine/diagnostics/RemoteDiagnostics.h"
#include "engine/diagnostics/ReportingClient.h"
#include "tests/support/TemporaryFolder.h"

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
#include <QTest>
#include <QVariant>
#include <memory>
#include <optional>
#include <ostream>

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

// Reporting switched on for as long as it lives, sending every 20 ms to a server of its own; off
// again when it goes. For the parts of the program that report through RemoteDiagnostics.
class ReportingSession {
public:
    ReportingSession() {
        auto source = std::make_shared<FakeConfigurationSource>();
        source->environment.insert(RemoteDiagnostics::kAddressVariable,
                                   QStringLiteral("http://token@127.0.0.1:%1/ingest").arg(m_server.port()));
        source->environment.insert(RemoteDiagnostics::kTracesSampleRateVariable, QStringLiteral("1"));
        ReportingTuning tuning;
        tuning.dataFolder = m_data.filePath(QStringLiteral("Diagnostics"));
        tuning.flushIntervalMs = 20;
        tuning.runWatchdogThread = false;
        RemoteDiagnostics::start(source, tuning);
    }
    ~ReportingSession() { RemoteDiagnostics::shutdown(); }
    ReportingSession(const ReportingSession&) = delete;
    ReportingSession& operator=(const ReportingSession&) = delete;

    bool isOn() const { return RemoteDiagnostics::isEnabled(); }
    const DiagnosticsTestServer& server() const { return m_server; }

    // Waits until everything recorded so far has reached the server: a marked log entry sent
    // last has arrived.
    bool delivered() {
        const QString sentinel = QStringLiteral("sentinel %1").arg(++m_sentinels);
        RemoteDiagnostics::client()->log(LogSeverity::info, sentinel, {{QStringLiteral("pastframe.diagnostic"), true}});
        RemoteDiagnostics::client()->flush();
        return QTest::qWaitFor(
            [&] {
                for (const QJsonObject& log : m_server.items(QStringLiteral("log")))
                    if (log.value(QStringLiteral("message")).toString() == sentinel)
                        return true;
                return false;
            },
            10000);
    }
    QList<QJsonObject> failureReports() const { return m_server.items(QStringLiteral("event")); }
    QList<QJsonObject> transactions(const QString& name) const {
        QList<QJsonObject> named;
        for (const QJsonObject& item : m_server.items(QStringLiteral("transaction")))
            if (item.value(QStringLiteral("name")).toString() == name)
                named.append(item);
        return named;
    }
    // The breadcrumb trail the client holds now, as (message, outcome) pairs.
    static QList<QPair<QString, QString>> trail() {
        QList<QPair<QString, QString>> crumbs;
        if (auto client = RemoteDiagnostics::client())
            for (const Breadcrumb& crumb : client->breadcrumbs())
                crumbs.append({crumb.message, crumb.data.value(QStringLiteral("outcome")).toString()});
        return crumbs;
    }

private:
    DiagnosticsTestServer m_server;
    TemporaryFolder m_data;
    int m_sentinels = 0;
};

// The operation, code and reason of a failure report as it arrived.
struct ReportedFailure {
    QString operation;
    int code = 0;
    QString reason;

    static ReportedFailure of(const QJsonObject& event) {
        const QJsonObject tags = event.value(QStringLiteral("tags")).toObject();
        return {tags.value(QStringLiteral("pastframe.operation")).toString(),
                event.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
                tags.value(QStringLiteral("pastframe.reason")).toString()};
    }
    friend bool operator==(const ReportedFailure&, const ReportedFailure&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ReportedFailure& failure) {
        return out << failure.operation.toStdString() << " " << failure.code << " " << failure.reason.toStdString();
    }
};

} // namespace pastframe::testing
