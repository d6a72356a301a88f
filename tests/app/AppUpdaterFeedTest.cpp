#include "app/AppUpdater.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TemporaryFolder.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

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
    QMap<QString, int> requests;

    LocalHttpServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QString path = QString::fromLatin1(request.split(' ').value(1));
                    ++requests[path];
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
    std::vector<UpdateOutcome> told;
    updater.presentOutcome = [&told](const UpdateOutcome& outcome) { told.push_back(outcome); };
    updater.start();
    updater.checkForUpdates();
    ASSERT_TRUE(waitFor([&] { return offered.has_value(); }));
    EXPECT_EQ(offered->displayVersion, QStringLiteral("9.0.0"));
    EXPECT_EQ(offered->releaseNotes, QStringLiteral("Faster search."));
    EXPECT_EQ(m_server.requests.value(QStringLiteral("/feed.xml")), 1) << "the user's check joins the one out";
    EXPECT_TRUE(told.empty()) << "an offered update is its own message";

    updater.download(*offered);
    ASSERT_TRUE(waitFor([&] { return !told.empty(); }));
    ASSERT_EQ(told.back().kind, UpdateOutcome::Kind::downloaded);
    const QString saved = told.back().detail;
    EXPECT_TRUE(told.back().text().contains(saved));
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
    std::vector<UpdateOutcome> told;
    updater.presentOutcome = [&told](const UpdateOutcome& outcome) { told.push_back(outcome); };
    updater.isUserLooking = [] { return true; };
    updater.start();
    ASSERT_TRUE(waitFor([&] { return offered.has_value(); }));
    updater.download(*offered);
    ASSERT_TRUE(waitFor([&] { return !told.empty(); }));
    EXPECT_EQ(told.back().kind, UpdateOutcome::Kind::downloadRejected);
    EXPECT_TRUE(told.back().text().contains(QStringLiteral("not signed"))) << told.back().text().toStdString();
    EXPECT_TRUE(QDir(m_folder.path()).isEmpty()) << "a rejected archive was kept";
}

// What each check comes to: a check the user asked for always ends in a message; a scheduled one
// only shows an update, and only while the user looks at the program.
TEST_F(AppUpdaterFeedTest, TellsTheUserHowTheirCheckEndedAndKeepsScheduledChecksQuiet) {
    m_server.routes[QStringLiteral("/old.xml")] =
        feedWith(m_server.url(QStringLiteral("/a.tar.gz")), m_keys.sign(m_archive), "0.1.0");
    m_server.routes[QStringLiteral("/new.xml")] =
        feedWith(m_server.url(QStringLiteral("/a.tar.gz")), m_keys.sign(m_archive), "9.0.0");
    const struct {
        const char* feed;
        bool userAsked;
        bool userLooking;
        std::optional<UpdateOutcome::Kind> told;
        bool offered;
        // The version the user chose to skip, as the settings file keeps it.
        const char* skipped = "";
    } cases[] = {
        {"/old.xml", true, false, UpdateOutcome::Kind::upToDate, false},
        {"/missing.xml", true, false, UpdateOutcome::Kind::checkFailed, false},
        {"/new.xml", true, false, std::nullopt, true},
        {"/old.xml", false, true, std::nullopt, false},
        {"/missing.xml", false, true, std::nullopt, false},
        {"/new.xml", false, false, std::nullopt, false},
        {"/new.xml", false, true, std::nullopt, true},
        {"/new.xml", false, true, std::nullopt, false, "9.0.0"},
        {"/new.xml", true, false, std::nullopt, true, "9.0.0"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.feed) + (c.userAsked ? " asked" : " scheduled") +
                                 (c.userLooking ? " looking" : " away") + " skipped " + c.skipped;
        AppUpdater updater(m_server.url(QString::fromLatin1(c.feed)), m_keys.publicKeyBase64());
        std::vector<UpdateOutcome> told;
        int offers = 0;
        bool ended = false;
        updater.presentOutcome = [&told](const UpdateOutcome& outcome) { told.push_back(outcome); };
        updater.presentUpdate = [&offers](const UpdateItem&) { ++offers; };
        updater.isUserLooking = [&c] { return c.userLooking; };
        updater.skippedVersion = [&c] { return QString::fromLatin1(c.skipped); };
        QObject::connect(&updater, &AppUpdater::noUpdateFound, [&ended] { ended = true; });
        QObject::connect(&updater, &AppUpdater::checkFailed, [&ended] { ended = true; });
        QObject::connect(&updater, &AppUpdater::updateOffered, [&ended] { ended = true; });
        updater.start();
        if (c.userAsked)
            updater.checkForUpdates();
        ASSERT_TRUE(waitFor([&] { return ended; })) << name;
        QCoreApplication::processEvents();
        EXPECT_EQ(offers, c.offered ? 1 : 0) << name;
        ASSERT_EQ(told.size(), c.told ? 1u : 0u) << name;
        if (c.told) {
            EXPECT_EQ(told.front().kind, *c.told) << name;
            EXPECT_FALSE(told.front().text().isEmpty()) << name;
        }
    }
    // A failed check names the reason.
    AppUpdater updater(m_server.url(QStringLiteral("/missing.xml")), m_keys.publicKeyBase64());
    std::optional<UpdateOutcome> told;
    updater.presentOutcome = [&told](const UpdateOutcome& outcome) { told = outcome; };
    updater.start();
    updater.checkForUpdates();
    ASSERT_TRUE(waitFor([&] { return told.has_value(); }));
    EXPECT_TRUE(told->text().contains(QStringLiteral("Not Found"))) << told->text().toStdString();
}

// The messages themselves, looked at in a light and a dark palette: a title naming the outcome,
// the reason or the place of the file, and OK as the default answer.
TEST_F(AppUpdaterFeedTest, TheMessagesNameTheOutcomeTheReasonAndWhereTheFileIs) {
    m_server.routes[QStringLiteral("/Pastframe-9.0.0.tar.gz")] = m_archive;
    m_server.routes[QStringLiteral("/old.xml")] =
        feedWith(m_server.url(QStringLiteral("/a.tar.gz")), m_keys.sign(m_archive), "0.1.0");
    m_server.routes[QStringLiteral("/new.xml")] =
        feedWith(m_server.url(QStringLiteral("/Pastframe-9.0.0.tar.gz")), m_keys.sign(m_archive), "9.0.0");
    const QString folder = QDir::current().filePath(QStringLiteral("update-screenshots"));
    QDir().mkpath(folder);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x40));
    dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    const QPalette light = QApplication::palette();
    const auto openMessage = [] {
        QMessageBox* shown = nullptr;
        waitFor([&shown] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                    shown = box;
            return shown != nullptr;
        });
        return shown;
    };
    const struct {
        const char* feed;
        const char* name;
        const char* title;
        const char* says;
    } cases[] = {
        {"/old.xml", "up-to-date", "No Update Available", "up to date"},
        {"/missing.xml", "failed", "Update Check Failed", "Not Found"},
        {"/new.xml", "downloaded", "Update Downloaded", "Pastframe-9.0.0.tar.gz"},
    };
    for (const auto& [paletteName, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
        QApplication::setPalette(palette);
        for (const auto& c : cases) {
            AppUpdater updater(m_server.url(QString::fromLatin1(c.feed)), m_keys.publicKeyBase64());
            updater.downloadFolder = m_folder.path();
            updater.presentUpdate = [&updater](const UpdateItem& item) { updater.download(item); };
            updater.start();
            updater.checkForUpdates();
            QMessageBox* box = openMessage();
            ASSERT_NE(box, nullptr) << c.name;
            EXPECT_EQ(box->windowTitle(), QString::fromLatin1(c.title) + QStringLiteral(" \u2014 Pastframe"));
            EXPECT_TRUE(box->text().contains(QString::fromLatin1(c.says))) << box->text().toStdString();
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("OK"));
            EXPECT_EQ(box->buttons().size(), std::string(c.name) == "downloaded" ? 2 : 1) << c.name;
            box->grab().save(folder +
                             QStringLiteral("/%1-%2.png").arg(QLatin1String(c.name), QLatin1String(paletteName)));
            box->close();
            QApplication::processEvents();
        }
    }
    QApplication::setPalette(light);
}

TEST_F(AppUpdaterFeedTest, ChecksAgainEveryDayCountedFromTheLastCheck) {
    m_server.routes[QStringLiteral("/feed.xml")] =
        feedWith(m_server.url(QStringLiteral("/a.tar.gz")), m_keys.sign(m_archive), "0.1.0");
    pastframe::testing::ManualScheduler scheduler;
    AppUpdater updater(m_server.url(QStringLiteral("/feed.xml")), m_keys.publicKeyBase64(), &scheduler);
    updater.presentOutcome = [](const UpdateOutcome&) {};
    int ended = 0;
    QObject::connect(&updater, &AppUpdater::noUpdateFound, [&ended] { ++ended; });
    const auto fetches = [this] { return m_server.requests.value(QStringLiteral("/feed.xml")); };
    const double hour = 3600;

    updater.start();
    ASSERT_TRUE(waitFor([&] { return ended == 1; }));
    scheduler.advance(23 * hour);
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches(), 1);
    scheduler.advance(1 * hour);
    ASSERT_TRUE(waitFor([&] { return ended == 2; }));
    EXPECT_EQ(fetches(), 2);

    // The user checks 10 hours later: the next scheduled check is a day after that one.
    scheduler.advance(10 * hour);
    updater.checkForUpdates();
    ASSERT_TRUE(waitFor([&] { return ended == 3; }));
    scheduler.advance(23 * hour);
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches(), 3);
    scheduler.advance(1 * hour);
    ASSERT_TRUE(waitFor([&] { return ended == 4; }));
    EXPECT_EQ(fetches(), 4);
}

} // namespace
