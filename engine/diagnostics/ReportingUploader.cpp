#include "engine/diagnostics/ReportingUploader.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Clock.h"
#include "engine/diagnostics/ReportQueue.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace pastframe {

ReportingUploader::ReportingUploader(std::shared_ptr<ReportQueue> queue, Settings settings, const Clock& clock)
    : m_queue(std::move(queue)), m_settings(std::move(settings)), m_clock(clock) {}

ReportingUploader::~ReportingUploader() = default;

void ReportingUploader::initialize() {
    m_network = new QNetworkAccessManager(this);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_timer = new QTimer(this);
    m_timer->setInterval(m_settings.flushIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &ReportingUploader::sendPending);
    m_timer->start();
}

void ReportingUploader::sendPending() {
    if (!m_network || m_inFlight)
        return;
    const QList<QJsonObject> batch = m_queue->take(m_settings.batchSize);
    if (batch.isEmpty())
        return;

    QJsonObject envelope = m_settings.envelope;
    envelope.insert(QStringLiteral("sent_at"), secondsSince1970(m_clock.now()));
    envelope.insert(QStringLiteral("dropped_items"), static_cast<qint64>(m_queue->droppedCount()));
    QJsonArray items;
    for (const QJsonObject& item : batch)
        items.append(item);
    envelope.insert(QStringLiteral("items"), items);

    QNetworkRequest request(m_settings.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Pastframe-Diagnostics"));
    if (!m_settings.authorization.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), m_settings.authorization);
    request.setTransferTimeout(m_settings.transferTimeoutMs);
    m_requests.fetch_add(1);
    m_inFlight = m_network->post(request, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    QNetworkReply* reply = m_inFlight;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void ReportingUploader::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (m_inFlight == reply)
        m_inFlight.clear();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (!delivered) {
        // The error text of a reply names the address, which may carry the token: codes only.
        m_failed.fetch_add(1);
        qCDebug(AppLogger::appLifecycle, "Diagnostics upload failed (network error %d, HTTP status %d)",
                static_cast<int>(reply->error()), status);
        emit becameIdle(); // the next tick tries again with what is queued then
        return;
    }
    m_sent.fetch_add(1);
    if (m_queue->size() > 0)
        sendPending();
    if (isIdle())
        emit becameIdle();
}

bool ReportingUploader::isIdle() const {
    return !m_inFlight && m_queue->size() == 0;
}

void ReportingUploader::shutDown(int timeoutMs) {
    if (m_timer)
        m_timer->stop();
    // Reports made while the program shuts down (a failed store shut-down among them) would
    // otherwise never leave; the wait is bounded so a silent service cannot hold up the exit.
    if (m_network && timeoutMs > 0) {
        sendPending();
        if (m_inFlight) {
            QEventLoop loop;
            connect(this, &ReportingUploader::becameIdle, &loop, &QEventLoop::quit);
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    if (m_inFlight) {
        QNetworkReply* reply = m_inFlight;
        m_inFlight.clear();
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        delete reply;
    }
    delete m_timer;
    m_timer = nullptr;
    delete m_network;
    m_network = nullptr;
}

} // namespace pastframe
