#include "capture/atspi/AtspiBrowserURLExtractor.h"
#include "tests/capture/dbus/PrivateBus.h"
#include "tests/support/ManualClock.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <signal.h>

using namespace pastframe;
using namespace pastframe::atspi;
using pastframe::testing::FakeDBusObject;
using pastframe::testing::ManualClock;
using pastframe::testing::PrivateBus;

namespace {

const QString kTitle = QStringLiteral("Fixture page - Chromium");

// The session's accessibility bus address, from the real org.a11y.Bus; empty when there is none.
QString realAccessibilityBusAddress() {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return {};
    const QDBusMessage reply =
        session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                     QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
}

// org.a11y.Bus on a private session bus: IsEnabled as the test sets it, and the real accessibility
// bus's address. The rest of the desktop's session keeps its own setting.
FakeDBusObject::Handler accessibilityBusService(std::shared_ptr<std::atomic<bool>> enabled, QString address) {
    return [enabled, address](const QDBusMessage& message) -> std::optional<QVariantList> {
        if (message.member() == QLatin1String("GetAddress"))
            return QVariantList{address};
        if (message.member() == QLatin1String("Get") &&
            message.arguments().value(0).toString() == QLatin1String("org.a11y.Status") &&
            message.arguments().value(1).toString() == QLatin1String("IsEnabled"))
            return QVariantList{QVariant::fromValue(QDBusVariant(enabled->load()))};
        return QVariantList{};
    };
}

class AtspiBrowserURLExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display to show the fixture window on";
        m_address = realAccessibilityBusAddress();
        if (m_address.isEmpty())
            GTEST_SKIP() << "no accessibility bus (org.a11y.Bus) on the session bus";
        QString why;
        m_bus = PrivateBus::start(&why);
        if (!m_bus)
            GTEST_SKIP() << why.toStdString();
        m_bus->serve(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                     accessibilityBusService(m_enabled, m_address));
        m_session = m_bus->connect(QStringLiteral("extractor"));
    }

    void TearDown() override {
        if (m_fixture.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_fixture.processId()), SIGCONT);
            m_fixture.kill();
            m_fixture.waitForFinished(5000);
        }
    }

    // Starts the stand-in browser and waits until its window is shown.
    bool startFixture(const QString& address, const QString& button = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_fixture.setProcessEnvironment(environment);
        m_fixture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{kTitle, address};
        if (!button.isEmpty())
            arguments.append(button);
        m_fixture.start(QStringLiteral(ADDRESS_BAR_FIXTURE), arguments);
        if (!m_fixture.waitForStarted(10000))
            return false;
        while (!m_fixture.canReadLine())
            if (!m_fixture.waitForReadyRead(10000))
                return false;
        return m_fixture.readLine().trimmed() == "ready";
    }

    // Has the stand-in browser show another address, and waits until it does.
    bool showAddress(const QString& address) {
        m_fixture.write(address.toUtf8() + '\n');
        while (!m_fixture.canReadLine())
            if (!m_fixture.waitForReadyRead(10000))
                return false;
        return m_fixture.readLine().trimmed() == "shown";
    }

    BrowserWindow fixtureWindow() const {
        BrowserWindow window;
        window.processID = m_fixture.processId();
        window.bundleIdentifier = QStringLiteral("Chromium");
        window.title = kTitle;
        return window;
    }

    // The fixture registers with the accessibility registry in its own time.
    std::optional<QString> waitForAddress(AtspiBrowserURLExtractor& extractor) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            if (std::optional<QString> address = extractor.inspect(fixtureWindow()).url)
                return address;
            QThread::msleep(100);
        }
        return std::nullopt;
    }

    AtspiLimits limits() const {
        AtspiLimits limits;
        limits.timeBudget = std::chrono::milliseconds(500);
        return limits;
    }

    QString m_address;
    std::unique_ptr<PrivateBus> m_bus;
    std::shared_ptr<std::atomic<bool>> m_enabled = std::make_shared<std::atomic<bool>>(true);
    QDBusConnection m_session{QString()};
    QProcess m_fixture;
    ManualClock m_clock;
};

} // namespace

TEST_F(AtspiBrowserURLExtractorTest, FindsTheWindowsProcessAndReadsItsAddressBar) {
    ASSERT_TRUE(startFixture(QStringLiteral("  Example.com/docs?page=2#intro ")));
    AtspiBrowserURLExtractor extractor(m_session, limits(), m_clock);
    EXPECT_EQ(waitForAddress(extractor), QStringLiteral("Example.com/docs?page=2"));
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::found);
    const BrowserInspection inspection = extractor.inspect(fixtureWindow());
    EXPECT_EQ(inspection.isPrivate, false);
    EXPECT_EQ(inspection.gap, BrowserInspectionGap::none);

    // Another process is not this browser.
    BrowserWindow stranger = fixtureWindow();
    stranger.processID = 1;
    EXPECT_EQ(extractor.inspect(stranger),
              (BrowserInspection{std::nullopt, std::nullopt, BrowserInspectionGap::browserNotExposed}));
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::applicationNotFound);
    stranger.processID = 0;
    EXPECT_EQ(extractor.inspect(stranger), BrowserInspection{});
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::noProcess);

    // A title that no frame's name begins with, and no geometry to go by: not this window.
    BrowserWindow other = fixtureWindow();
    other.title = QStringLiteral("Another page - Chromium");
    EXPECT_EQ(extractor.inspect(other).isPrivate, std::nullopt);
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::noFocusedWindow);
}

// A second look reads again only the objects the inspection found the address in, over the real bus:
// it sees the address field change, and does not wait for a browser that does not answer.
TEST_F(AtspiBrowserURLExtractorTest, ARecheckNoticesAnotherAddressWithoutWalkingTheWindow) {
    using Outcome = AddressRecheck::Outcome;
    const std::chrono::milliseconds limit(500);
    ASSERT_TRUE(startFixture(QStringLiteral("example.com/a")));
    AtspiBrowserURLExtractor extractor(m_session, limits(), m_clock);
    EXPECT_EQ(extractor.recheckAddress(fixtureWindow(), limit).outcome, Outcome::changed) << "never looked at";
    ASSERT_EQ(waitForAddress(extractor), QStringLiteral("example.com/a"));
    EXPECT_EQ(extractor.recheckAddress(fixtureWindow(), limit),
              (AddressRecheck{Outcome::unchanged, QStringLiteral("example.com/a")}));

    ASSERT_TRUE(showAddress(QStringLiteral("example.com/b")));
    EXPECT_EQ(extractor.recheckAddress(fixtureWindow(), limit), (AddressRecheck{Outcome::changed, std::nullopt}));
    EXPECT_EQ(extractor.inspectAddress(fixtureWindow()), QStringLiteral("example.com/b"));
    EXPECT_EQ(extractor.recheckAddress(fixtureWindow(), limit),
              (AddressRecheck{Outcome::unchanged, QStringLiteral("example.com/b")}));

    // A page with no web address is remembered too: nothing changes, nothing to walk.
    ASSERT_TRUE(showAddress(QStringLiteral("file:///home/me/notes.html")));
    EXPECT_EQ(extractor.inspectAddress(fixtureWindow()), std::nullopt);
    EXPECT_EQ(extractor.recheckAddress(fixtureWindow(), limit), (AddressRecheck{Outcome::unchanged, std::nullopt}));

    ASSERT_EQ(::kill(pid_t(m_fixture.processId()), SIGSTOP), 0);
    EXPECT_EQ(extractor.recheckAddress(fixtureWindow(), limit).outcome, Outcome::unanswered);
    ASSERT_EQ(::kill(pid_t(m_fixture.processId()), SIGCONT), 0);

    // This window shows no page: one may still come (a browser building its tree), so the window is
    // walked again now and then.
    m_clock.advance(60);
    EXPECT_EQ(extractor.recheckAddress(fixtureWindow(), limit).outcome, Outcome::changed);
}

TEST_F(AtspiBrowserURLExtractorTest, ASearchPhraseInTheAddressBarIsNoAddress) {
    ASSERT_TRUE(startFixture(QStringLiteral("weather tomorrow")));
    AtspiBrowserURLExtractor extractor(m_session, limits(), m_clock);
    QElapsedTimer timer;
    timer.start();
    while (extractor.lastOutcome() != AtspiLookupOutcome::notFound && timer.elapsed() < 10000) {
        EXPECT_EQ(extractor.inspect(fixtureWindow()).url, std::nullopt);
        QThread::msleep(100);
    }
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::notFound);
}

TEST_F(AtspiBrowserURLExtractorTest, AStoppedBrowserCostsAtMostTheTimeBudget) {
    ASSERT_TRUE(startFixture(QStringLiteral("example.com")));
    AtspiBrowserURLExtractor extractor(m_session, limits(), m_clock);
    ASSERT_EQ(waitForAddress(extractor), QStringLiteral("example.com"));

    ASSERT_EQ(::kill(pid_t(m_fixture.processId()), SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(extractor.inspect(fixtureWindow()), BrowserInspection{});
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::timedOut);
    // Generous: far below D-Bus's own 25 s default timeout, which an unbounded call would wait out.
    EXPECT_LT(timer.elapsed(), 10000);

    // The next questions leave the stopped browser alone for a while.
    EXPECT_EQ(extractor.inspect(fixtureWindow()), BrowserInspection{});
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::applicationUnresponsive);

    ASSERT_EQ(::kill(pid_t(m_fixture.processId()), SIGCONT), 0);
    m_clock.advance(60);
    EXPECT_EQ(waitForAddress(extractor), QStringLiteral("example.com"));
}

TEST_F(AtspiBrowserURLExtractorTest, AccessibilityOffGivesUnknown) {
    ASSERT_TRUE(startFixture(QStringLiteral("example.com")));
    AtspiBrowserURLExtractor extractor(m_session, limits(), m_clock);
    ASSERT_EQ(waitForAddress(extractor), QStringLiteral("example.com"));

    // The fixture still serves its tree (it is forced on), but the user turned accessibility off.
    m_enabled->store(false);
    EXPECT_EQ(extractor.inspect(fixtureWindow()),
              (BrowserInspection{std::nullopt, std::nullopt, BrowserInspectionGap::accessibilityOff}));
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::accessibilityOff);
    // A title that says so needs no accessibility.
    BrowserWindow edge = fixtureWindow();
    edge.bundleIdentifier = QStringLiteral("Microsoft-edge");
    edge.title = QStringLiteral("New tab - [InPrivate] - Microsoft Edge");
    EXPECT_EQ(extractor.inspect(edge), (BrowserInspection{true, std::nullopt, BrowserInspectionGap::none}));
}

// GNOME Web and Falkon offer "New Incognito Window" or "New Private Window" in every window, and
// GNOME Web's incognito window shows the tree of a normal one: their process alone tells (in
// alwaysPrivate), in any language, with accessibility on or off.
TEST_F(AtspiBrowserURLExtractorTest, GnomeWebAndFalkonWindowsAreJudgedByTheirProcessNotByTheirMenus) {
    ASSERT_TRUE(startFixture(QStringLiteral("example.com"), QStringLiteral("New Incognito Window")));
    AtspiBrowserURLExtractor extractor(m_session, limits(), m_clock);
    ASSERT_EQ(waitForAddress(extractor), QStringLiteral("example.com"));
    // The same tree is read for other browsers, where such a word among the browser's own controls
    // marks the window.
    EXPECT_EQ(extractor.inspect(fixtureWindow()).isPrivate, true);

    for (const char* browser : {"Epiphany", "org.gnome.Epiphany", "Falkon"}) {
        BrowserWindow window = fixtureWindow();
        window.bundleIdentifier = QString::fromLatin1(browser);
        const BrowserInspection normal = extractor.inspect(window);
        EXPECT_EQ(normal.isPrivate, false) << browser;
        EXPECT_EQ(normal.gap, BrowserInspectionGap::none) << browser;
        window.alwaysPrivate = true;
        EXPECT_EQ(extractor.inspect(window).isPrivate, true) << browser;
    }
    m_enabled->store(false);
    BrowserWindow gnomeWeb = fixtureWindow();
    gnomeWeb.bundleIdentifier = QStringLiteral("Epiphany");
    EXPECT_EQ(extractor.inspect(gnomeWeb), (BrowserInspection{false, std::nullopt, BrowserInspectionGap::none}));
}

TEST(AtspiBrowserURLExtractorWithoutBus, NoAccessibilityBusGivesUnknown) {
    BrowserWindow window;
    window.processID = int64_t(QCoreApplication::applicationPid());
    window.bundleIdentifier = QStringLiteral("firefox");
    window.title = QStringLiteral("Inbox");
    const BrowserInspection unknown{std::nullopt, std::nullopt, BrowserInspectionGap::accessibilityOff};

    // No session bus at all.
    AtspiBrowserURLExtractor disconnected(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_EQ(disconnected.inspect(window), unknown);
    EXPECT_EQ(disconnected.lastOutcome(), AtspiLookupOutcome::accessibilityUnavailable);

    // A session bus without the accessibility bus launcher.
    QString why;
    std::unique_ptr<PrivateBus> bus = PrivateBus::start(&why);
    if (!bus)
        GTEST_SKIP() << why.toStdString();
    AtspiBrowserURLExtractor extractor(bus->connect(QStringLiteral("extractor")));
    EXPECT_EQ(extractor.inspect(window), unknown);
    EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::accessibilityUnavailable);
}

TEST(AtspiBrowserURLExtractorOnTheSession, FollowsTheSessionsAccessibilitySetting) {
    if (realAccessibilityBusAddress().isEmpty())
        GTEST_SKIP() << "no accessibility bus (org.a11y.Bus) on the session bus";
    const QDBusMessage status = QDBusConnection::sessionBus().call(
        [] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
            return get;
        }(),
        QDBus::Block, 5000);
    const bool enabled = status.arguments().value(0).value<QDBusVariant>().variant().toBool();
    BrowserWindow window;
    window.processID = int64_t(QCoreApplication::applicationPid());
    window.bundleIdentifier = QStringLiteral("firefox");
    window.title = QStringLiteral("Inbox");
    AtspiBrowserURLExtractor extractor;
    EXPECT_EQ(extractor.inspect(window).url, std::nullopt);
    if (enabled)
        EXPECT_NE(extractor.lastOutcome(), AtspiLookupOutcome::accessibilityOff);
    else
        EXPECT_EQ(extractor.lastOutcome(), AtspiLookupOutcome::accessibilityOff);
}
