#include "app/AppUpdater.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>

using namespace pastframe;

namespace {

// A one-route-per-path HTTP/1.0 server on 127.0.0.1.
class LocalHttpServer {
public:
    QMap<QString, QByteArray> routes;

    LocalHttpServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QString path = QString::fromLatin1(request.split(' ').value(1));
                    const bool found = routes.contains(path);
                    const QByteArray body = routes.value(path);
                    socket->write((found ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n") +
                                  QByteArray("Content-Length: ") + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
};

struct KeyPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    KeyPair() { key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }
    QString publicKeyBase64() const {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(raw), static_cast<int>(length)).toBase64());
    }
    QByteArray sign(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<size_t>(data.size()));
        return QByteArray(reinterpret_cast<char*>(signature), static_cast<int>(length));
    }
};

QByteArray feedWith(const QString& archiveURL, const QByteArray& signature, const char* version) {
    return QStringLiteral(
               "<?xml version=\"1.0\"?><rss><channel>"
               "<item><title>0.0.9</title><enclosure url=\"%1\" version=\"0.0.9\" edSignature=\"%2\"/></item>"
               "<item><title>%3</title><description>Faster search.</description>"
               "<enclosure url=\"%1\" version=\"%3\" edSignature=\"%2\"/></item>"
               "</channel></rss>")
        .arg(archiveURL, QString::fromLatin1(signature.toBase64()), QString::fromLatin1(version))
        .toUtf8();
}

bool waitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class AppUpdaterFeedTest : public ::testing::Test {
protected:
    LocalHttpServer m_server;
    KeyPair m_keys;
    pastframe::testing::TemporaryFolder m_folder;
    const QByteArray m_archive = QByteArray("pastframe release archive ").repeated(100);
};

TEST_F(AppUpdaterFeedTest, OffersTheNewestVersionAndKeepsASignedArchive) {
    m_server.routes[QStringLiteral("/Pastframe-9.0.0.tar.gz")] = m_archive;
    m_server.routes[QStringLiteral("/feed.xml")] =
        feedWith(m_server.url(QStringLiteral("/Pastframe-9.0.0.tar.gz")), m_keys.sign(m_archive), "9.0.0");
    AppUpdater updater(m_server.url(QStringLiteral("/feed.xml")), m_keys.publicKeyBase64());
    updater.downloadFolder = m_folder.path();
    std::optional<UpdateItem> offered;
    updater.presentUpdate = [&offered](const UpdateItem& item) { offered = item; };
    updater.start();
    ASSERT_TRUE(waitFor([&] { return offered.has_value(); }));
    EXPECT_EQ(offered->displayVersion, QStringLiteral("9.0.0"));
    EXPECT_EQ(offered->releaseNotes, QStringLiteral("Faster search."));

    QString saved;
    QObject::connect(&updater, &AppUpdater::downloadVerified, [&saved](const QString& path) { saved = path; });
    updater.download(*offered);
    ASSERT_TRUE(waitFor([&] { return !saved.isEmpty(); }));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), m_archive);
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

TEST_F(AppUpdaterFeedTest, RejectsATamperedArchive) {
    QByteArray tampered = m_archive;
    tampered[10] = 'X';
    m_server.routes[QStringLiteral("/Pastframe-9.0.0.tar.gz")] = tampered;
    m_server.routes[QStringLiteral("/feed.xml")] =
        feedWith(m_server.url(QStringLiteral("/Pastframe-9.0.0.tar.gz")), m_keys.sign(m_archive), "9.0.0");
    AppUpdater updater(m_server.url(QStringLiteral("/feed.xml")), m_keys.publicKeyBase64());
    updater.downloadFolder = m_folder.path();
    std::optional<UpdateItem> offered;
    updater.presentUpdate = [&offered](const UpdateItem& item) { offered = item; };
    updater.start();
    ASSERT_TRUE(waitFor([&] { return offered.has_value(); }));
    QString rejection;
    bool verified = false;
    QObject::connect(&updater, &AppUpdater::downloadRejected, [&rejection](const QString& why) { rejection = why; });
    QObject::connect(&updater, &AppUpdater::downloadVerified, [&verified](const QString&) { verified = true; });
    updater.download(*offered);
    ASSERT_TRUE(waitFor([&] { return !rejection.isEmpty() || verified; }));
    EXPECT_FALSE(verified);
    EXPECT_TRUE(QDir(m_folder.path()).isEmpty()) << "a rejected archive was kept";
}

TEST_F(AppUpdaterFeedTest, OffersNothingWhenTheFeedHasNoNewerVersion) {
    m_server.routes[QStringLiteral("/feed.xml")] =
        feedWith(m_server.url(QStringLiteral("/a.tar.gz")), m_keys.sign(m_archive), "0.1.0");
    AppUpdater updater(m_server.url(QStringLiteral("/feed.xml")), m_keys.publicKeyBase64());
    bool none = false;
    int offers = 0;
    updater.presentUpdate = [&offers](const UpdateItem&) { ++offers; };
    QObject::connect(&updater, &AppUpdater::noUpdateFound, [&none] { none = true; });
    updater.start();
    ASSERT_TRUE(waitFor([&] { return none; }));
    EXPECT_EQ(offers, 0);
}

} // namespace
