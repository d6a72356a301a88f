// The server goes away in the middle of a recording. The test runs a private server so that
// killing it disturbs no other test.
#include "capture/pulse/AudioCaptureCoordinator.h"
#include "capture/pulse/SystemAudioCapturer.h"
#include "tests/capture/pulse/PulseTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <thread>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

class PrivateServer {
public:
    explicit PrivateServer(const QString& folder) : m_socket(folder + QStringLiteral("/native")) {
        QFile script(folder + QStringLiteral("/server.pa"));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                    "load-module module-null-sink sink_name=doomed_sink\n"
                                    "set-default-sink doomed_sink\n")
                         .arg(m_socket)
                         .toUtf8());
        script.close();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        // Kept off the session's bus (where the session's server holds its name) and off X11.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + folder + QStringLiteral("/no-bus"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--system=false"), QStringLiteral("-n"), QStringLiteral("-F"),
                         script.fileName()});
    }
    ~PrivateServer() { kill(); }

    QByteArray address() const { return "unix:" + m_socket.toUtf8(); }
    // Waits (bounded) until the server takes connections.
    bool waitUntilUp() {
        if (!m_process.waitForStarted(10000))
            return false;
        qputenv("PULSE_SERVER", address());
        for (int attempt = 0; attempt < 100; ++attempt) {
            try {
                pulse::PulseConnection::open(std::chrono::milliseconds(1000));
                return true;
            } catch (const std::exception&) {
                if (m_process.state() == QProcess::NotRunning)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return false;
    }
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QString m_socket;
    QProcess m_process;
};

} // namespace

TEST(PulseServerLossTest, ServerGoneEndsTheRunVisiblyAndDeliversWhatWasRecorded) {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        GTEST_SKIP() << "pulseaudio is not installed";
    // The private server replaces the session's for this test only.
    struct RestoreServer {
        QByteArray old = qgetenv("PULSE_SERVER");
        ~RestoreServer() { qputenv("PULSE_SERVER", old); }
    } restoreServer;
    TemporaryFolder folder;
    PrivateServer server(folder.path());
    if (!server.waitUntilUp())
        GTEST_SKIP() << "a private PulseAudio server did not start here";

    const QString tone = folder.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeToneWav(tone, 440, 1.0));
    ChunkCollector collector;
    {
        AudioCaptureCoordinator coordinator;
        coordinator.start({.system = true}, std::nullopt, 30.0, collector.handler(), collector.stopHandler());
        ASSERT_TRUE(coordinator.isRunning());
        ASSERT_TRUE(play(tone, QStringLiteral("doomed_sink")));
        server.kill();

        ASSERT_TRUE(collector.waitForStop()) << "losing the server must end the capture visibly";
        EXPECT_FALSE(coordinator.isRunning());
        EXPECT_TRUE(collector.stopReasons()[0].contains(QLatin1String("system audio stream ended")))
            << qPrintable(collector.stopReasons()[0]);
        const auto chunks = collector.chunks();
        ASSERT_EQ(chunks.size(), 1u) << "what was recorded before the loss is delivered";
        EXPECT_GT(chunks[0].duration, 0.5);
        EXPECT_GT(rms(chunks[0].pcm), kSilenceGate);
        coordinator.stop();
    }
    EXPECT_EQ(collector.chunks().size(), 1u);
}
