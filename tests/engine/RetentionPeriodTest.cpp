#include "engine/ApplicationExclusions.h"
#include "engine/OstrelRetentionPeriod.h"
#include "engine/OstrelSettings.h"
#include "tests/support/LogCapture.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <time.h>

using namespace pastframe;

namespace {

const QString kPrivacy = QStringLiteral("com.tovermil.Pastframe.privacy");

Date dateFromQt(const QDateTime& dateTime) {
    return Date(std::chrono::milliseconds(dateTime.toMSecsSinceEpoch()));
}

QDateTime qtFromDate(Date date, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count(), zone);
}

// Sets the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_hadOld(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_hadOld)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_hadOld;
    QByteArray m_old;
};

} // namespace

TEST(OstrelRetentionPeriod, RawValuesAreExact) {
    for (auto period : kAllRetentionPeriods)
        EXPECT_EQ(retentionPeriodFromRawValue(rawValue(period)), period);
    EXPECT_EQ(rawValue(OstrelRetentionPeriod::threeMonths), "threeMonths");
    for (const char* text : {"OneWeek", "one week", "", " oneWeek", "oneWeek "})
        EXPECT_FALSE(retentionPeriodFromRawValue(QString::fromUtf8(text))) << text;
}

TEST(OstrelRetentionPeriod, ForeverHasNoCutoff) {
    EXPECT_FALSE(cutoffDate(OstrelRetentionPeriod::forever, dateFromSecondsSince1970(1.8e9)));
    EXPECT_FALSE(cutoffDate(OstrelRetentionPeriod::forever, dateFromSecondsSince1970(1.8e9), QTimeZone("UTC")));
}

// Calendar steps in Berlin: month ends clamp to the target month's last day, and the local time
// of day survives the spring and autumn clock changes (29 March and 25 October 2026).
TEST(OstrelRetentionPeriod, CutoffStepsBackInCalendarUnits) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct Case {
        OstrelRetentionPeriod period;
        QDate from;
        QTime fromTime;
        QDate expected;
    };
    const QTime nine(9, 0);
    const Case cases[] = {
        {OstrelRetentionPeriod::oneWeek, QDate(2026, 3, 30), nine, QDate(2026, 3, 23)},   // across spring DST
        {OstrelRetentionPeriod::oneWeek, QDate(2026, 10, 26), nine, QDate(2026, 10, 19)}, // across autumn DST
        {OstrelRetentionPeriod::oneWeek, QDate(2026, 1, 3), nine, QDate(2025, 12, 27)},   // across a year end
        {OstrelRetentionPeriod::oneMonth, QDate(2026, 3, 31), nine, QDate(2026, 2, 28)},
        {OstrelRetentionPeriod::oneMonth, QDate(2028, 3, 31), nine, QDate(2028, 2, 29)}, // leap year
        {OstrelRetentionPeriod::oneMonth, QDate(2026, 5, 31), nine, QDate(2026, 4, 30)},
        {OstrelRetentionPeriod::oneMonth, QDate(2026, 4, 15), QTime(2, 30), QDate(2026, 3, 15)},
        {OstrelRetentionPeriod::threeMonths, QDate(2026, 5, 31), nine, QDate(2026, 2, 28)},
        {OstrelRetentionPeriod::threeMonths, QDate(2026, 1, 15), nine, QDate(2025, 10, 15)},
        {OstrelRetentionPeriod::sixMonths, QDate(2026, 8, 31), nine, QDate(2026, 2, 28)},
        {OstrelRetentionPeriod::oneYear, QDate(2028, 2, 29), nine, QDate(2027, 2, 28)},
        {OstrelRetentionPeriod::oneYear, QDate(2026, 7, 1), QTime(23, 59, 59), QDate(2025, 7, 1)},
    };
    for (const Case& c : cases) {
        const QDateTime from(c.from, c.fromTime, berlin);
        const auto cutoff = cutoffDate(c.period, dateFromQt(from), berlin);
        ASSERT_TRUE(cutoff) << rawValue(c.period).toStdString();
        const QDateTime local = qtFromDate(*cutoff, berlin);
        EXPECT_EQ(local.date(), c.expected)
            << rawValue(c.period).toStdString() << " from " << from.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(local.time(), c.fromTime)
            << rawValue(c.period).toStdString() << " from " << from.toString(Qt::ISODate).toStdString();
    }
}

TEST(OstrelRetentionPeriod, WeekAcrossDaylightSavingIsNotAFixedNumberOfSeconds) {
    const QTimeZone berlin("Europe/Berlin");
    const Date monday = dateFromQt(QDateTime(QDate(2026, 3, 30), QTime(9, 0), berlin));
    const auto cutoff = cutoffDate(OstrelRetentionPeriod::oneWeek, monday, berlin);
    ASSERT_TRUE(cutoff);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(monday - *cutoff).count(), 7 * 24 - 1);
}

// Without an explicit zone the cutoff follows the process's local time zone.
TEST(OstrelRetentionPeriod, DefaultZoneIsTheLocalOne) {
    const ScopedTimeZone zone("America/New_York");
    const QTimeZone newYork("America/New_York");
    // Clocks went forward on Sunday 8 March 2026.
    const Date monday = dateFromQt(QDateTime(QDate(2026, 3, 9), QTime(9, 0), newYork));
    const auto cutoff = cutoffDate(OstrelRetentionPeriod::oneWeek, monday);
    ASSERT_TRUE(cutoff);
    EXPECT_EQ(qtFromDate(*cutoff, newYork), QDateTime(QDate(2026, 3, 2), QTime(9, 0), newYork));
}

TEST(OstrelRetentionPeriod, KeepsTheSubMillisecondPartOfNow) {
    const Date now = dateFromSecondsSince1970(1'780'000'000.0) + std::chrono::microseconds(1234);
    const auto cutoff = cutoffDate(OstrelRetentionPeriod::oneWeek, now, QTimeZone("UTC"));
    ASSERT_TRUE(cutoff);
    EXPECT_EQ(now - *cutoff, std::chrono::hours(7 * 24));
}

TEST(ApplicationExclusions, NonApplicationIdentifiers) {
    const std::pair<const char*, bool> cases[] = {
        {"com.example.LoginWindow", false},
        {"com.apple.loginwindow", false},
        {"com.example.notes.WidgetExtension", false},
        {"com.example.loginwindowtools", false}, // plain substring, no word boundary
        {"org.example.Helper", false},
        {"com.example.notes", true},
        {"firefox", true},
        {"", true},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(OstrelSettings::isAppBundleIdentifier(QString::fromUtf8(identifier)), expected) << identifier;
}

TEST(ApplicationExclusions, BuiltInPasswordManagersAreApplications) {
    const auto& managers = OstrelSettings::builtInPasswordManagerBundleIdentifiers();
    EXPECT_EQ(managers.size(), 17);
    for (const char* name : {"KeePassXC", "1Password", "Bitwarden", "Seahorse", "kwalletmanager5",
                             "org.keepassxc.KeePassXC", "com.bitwarden.desktop"})
        EXPECT_TRUE(managers.contains(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(managers.contains("keepassxc")) << "membership is case-sensitive";
    for (const QString& identifier : managers)
        EXPECT_TRUE(OstrelSettings::isAppBundleIdentifier(identifier)) << identifier.toStdString();
}

TEST(ApplicationExclusions, RemovingNonApplicationsLogsTheCount) {
    const QSet<QString> clean = {"firefox", "com.example.notes"};
    {
        pastframe::testing::LogCapture log;
        EXPECT_EQ(OstrelSettings::removeNonAppExclusions(clean), clean);
        EXPECT_TRUE(log.messages(kPrivacy).isEmpty());
    }
    pastframe::testing::LogCapture log;
    const QSet<QString> mixed = clean | QSet<QString>{"com.example.Helper", "com.apple.loginwindow"};
    EXPECT_EQ(OstrelSettings::removeNonAppExclusions(mixed), clean);
    EXPECT_EQ(log.messages(kPrivacy), QStringList{"Removed 2 non-app exclusion identifiers from settings"});
}
