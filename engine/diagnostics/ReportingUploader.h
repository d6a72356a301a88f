#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <atomic>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace pastframe {

class Clock;
class ReportQueue;

// Sends the queued items as JSON batches over HTTP(S). Lives in the reporting client's own
// thread; one request at a time, each bounded by a transfer timeout, so a service that never
// answers only holds back this thread while the queue stays bounded.
class ReportingUploader : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QUrl endpoint;
        QByteArray authorization; // empty when the address carries no token
        QJsonObject envelope;     // release, environment, distribution
        int batchSize = 50;
        int flushIntervalMs = 5000;
        int transferTimeoutMs = 30000;
    };

    ReportingUploader(std::shared_ptr<ReportQueue> queue, Settings settings, const Clock& clock);
    ~ReportingUploader() override;

    // These three run in the uploader's thread.
    void initialize();
    void sendPending();
    // Sends what is still queued, waiting at most `timeoutMs` in all, then stops.
    void shutDown(int timeoutMs);

    quint64 sentBatchCount() const { return m_sent.load(); }
    quint64 failedBatchCount() const { return m_failed.load(); }
    quint64 requestCount() const { return m_requests.load(); }

private:
    void onFinished(QNetworkReply* reply);
    bool isIdle() const;

signals:
    void becameIdle();

private:
    const std::shared_ptr<ReportQueue> m_queue;
    const Settings m_settings;
    const Clock& m_clock;
    QNetworkAccessManager* m_network = nullptr; // children of this object, made in its thread
    QTimer* m_timer = nullptr;
    QPointer<QNetworkReply> m_inFlight;
    std::atomic<quint64> m_sent{0};
    std::atomic<quint64> m_failed{0};
    std::atomic<quint64> m_requests{0};
};

} // namespace pastframe
