#include "capture/dbus/SystemCapturePermissionChecker.h"
#include "tests/support/ManualClock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

struct Launch {
    QString program;
    QStringList arguments;
};

class PermissionCheckerTest : public ::testing::Test {
protected:
    SystemCapturePermissionChecker checker(QString desktop = QStringLiteral("GNOME"),
                                           QStringList installed = {QStringLiteral("gnome-control-center")}) {
        SystemCapturePermissionChecker::Options options;
        options.screenProbe = [this] {
            ++m_grabs;
            return m_screenWorks;
        };
        options.microphoneProbe = [this] { return m_microphone; };
        options.sessionBus = QDBusConnection(QStringLiteral("not connected"));
        options.clock = &m_clock;
        options.currentDesktop = desktop;
        options.findExecutable = [installed](const QString& program) {
            return installed.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
        };
        options.launcher = [this](const QString& program, const QStringList& arguments) {
            m_launches.push_back({program, arguments});
            return true;
        };
        return SystemCapturePermissionChecker(options);
    }

    pastframe::testing::ManualClock m_clock;
    bool m_screenWorks = false;
    bool m_microphone = false;
    int m_grabs = 0;
    std::vector<Launch> m_launches;
};

} // namespace

TEST_F(PermissionCheckerTest, AGrantIsNeverTakenBackWithinARun) {
    m_screenWorks = true;
    auto subject = checker();
    EXPECT_TRUE(subject.hasScreenRecordingPermission());
    m_screenWorks = false;
    EXPECT_TRUE(subject.hasScreenRecordingPermission());
    EXPECT_TRUE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::now));
    EXPECT_EQ(m_grabs, 1) << "once granted, the flag answers without asking the X server";
}

TEST_F(PermissionCheckerTest, ProbesAreThrottledUnlessBypassed) {
    auto subject = checker();
    EXPECT_FALSE(subject.hasScreenRecordingPermission());
    const Date start = m_clock.now();

    EXPECT_FALSE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::never));
    EXPECT_EQ(subject.lastScreenCaptureProbeAt(), std::nullopt) << "no probe when not allowed";

    EXPECT_FALSE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::whenDue));
    EXPECT_EQ(subject.lastScreenCaptureProbeAt(), start);

    m_clock.advance(1.0);
    EXPECT_FALSE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::whenDue));
    EXPECT_EQ(subject.lastScreenCaptureProbeAt(), start) << "within 3 s: no probe, the time stays";

    m_clock.advance(-5.0);
    EXPECT_FALSE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::whenDue));
    EXPECT_EQ(subject.lastScreenCaptureProbeAt(), start) << "a time before the last probe counts as too soon";

    m_clock.set(addingSeconds(start, 3.0));
    EXPECT_FALSE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::whenDue));
    EXPECT_EQ(subject.lastScreenCaptureProbeAt(), addingSeconds(start, 3.0));

    m_clock.advance(0.1);
    EXPECT_FALSE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::now));
    EXPECT_EQ(subject.lastScreenCaptureProbeAt(), addingSeconds(start, 3.1)) << "a bypass probes and moves the time";

    m_clock.advance(1.0);
    EXPECT_FALSE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::whenDue));
    EXPECT_EQ(subject.lastScreenCaptureProbeAt(), addingSeconds(start, 3.1));

    m_screenWorks = true;
    EXPECT_TRUE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::never));
    EXPECT_TRUE(subject.hasScreenRecordingPermission());
}

TEST_F(PermissionCheckerTest, ARequestDoesNotSetTheFlagByItself) {
    auto subject = checker();
    EXPECT_FALSE(subject.hasScreenRecordingPermission());
    m_screenWorks = true;
    EXPECT_TRUE(subject.requestScreenRecordingAccess());
    EXPECT_FALSE(subject.hasScreenRecordingPermission());
    EXPECT_TRUE(subject.refreshScreenRecordingStatus(ScreenRecordingProbe::never));
    EXPECT_TRUE(subject.hasScreenRecordingPermission());
}

TEST_F(PermissionCheckerTest, MicrophoneFollowsTheInjectedProbeAndAnswersLater) {
    auto subject = checker();
    EXPECT_EQ(subject.microphoneStatus(CheckLogging::logged), PermissionGrantStatus::missing);
    m_microphone = true;
    EXPECT_EQ(subject.microphoneStatus(CheckLogging::quiet), PermissionGrantStatus::granted);
    EXPECT_TRUE(subject.hasMicrophoneAccess());

    std::optional<bool> answer;
    subject.requestMicrophoneAccess([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, std::nullopt) << "the answer arrives through the event loop, not inside the call";
    QCoreApplication::processEvents();
    EXPECT_EQ(answer, true);
}

TEST_F(PermissionCheckerTest, WithoutAMicrophoneProbeTheMicrophoneIsMissing) {
    SystemCapturePermissionChecker::Options options;
    options.screenProbe = [] { return true; };
    options.sessionBus = QDBusConnection(QStringLiteral("not connected"));
    SystemCapturePermissionChecker subject(options);
    EXPECT_FALSE(subject.hasMicrophoneAccess());
}

TEST_F(PermissionCheckerTest, OpensTheDesktopsSettingsToolOrSaysItCannot) {
    struct Case {
        const char* name;
        QString desktop;
        QStringList installed;
        PermissionKind kind;
        std::optional<Launch> expected;
    };
    const QStringList gnomeTools{QStringLiteral("gnome-control-center")};
    const Case cases[] = {
        {"GNOME notifications", QStringLiteral("ubuntu:GNOME"), gnomeTools, PermissionKind::notifications,
         Launch{QStringLiteral("/usr/bin/gnome-control-center"), {QStringLiteral("notifications")}}},
        {"GNOME accessibility", QStringLiteral("GNOME"), gnomeTools, PermissionKind::accessibility,
         Launch{QStringLiteral("/usr/bin/gnome-control-center"), {QStringLiteral("universal-access")}}},
        {"KDE microphone",
         QStringLiteral("KDE"),
         {QStringLiteral("systemsettings")},
         PermissionKind::microphone,
         Launch{QStringLiteral("/usr/bin/systemsettings"), {QStringLiteral("kcm_pulseaudio")}}},
        {"screen recording has no switch on X11", QStringLiteral("GNOME"), gnomeTools, PermissionKind::screenRecording,
         std::nullopt},
        {"tool not installed", QStringLiteral("GNOME"), {}, PermissionKind::notifications, std::nullopt},
        {"unknown desktop", QStringLiteral("openbox"), gnomeTools, PermissionKind::notifications, std::nullopt},
        {"any desktop with a mixer for the microphone",
         QStringLiteral("openbox"),
         {QStringLiteral("pavucontrol")},
         PermissionKind::microphone,
         Launch{QStringLiteral("/usr/bin/pavucontrol"), {QStringLiteral("--tab=4")}}},
    };
    for (const Case& test : cases) {
        m_launches.clear();
        auto subject = checker(test.desktop, test.installed);
        EXPECT_EQ(subject.openSystemSettings(test.kind), test.expected.has_value()) << test.name;
        ASSERT_EQ(m_launches.size(), test.expected ? 1u : 0u) << test.name;
        if (test.expected) {
            EXPECT_EQ(m_launches.front().program, test.expected->program) << test.name;
            EXPECT_EQ(m_launches.front().arguments, test.expected->arguments) << test.name;
        }
    }
}
