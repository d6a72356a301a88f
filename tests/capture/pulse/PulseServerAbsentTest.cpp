// Without a reachable server every entry point answers at once with a clear error.
#include "capture/AudioCaptureError.h"
#include "capture/pulse/AudioCaptureCoordinator.h"
#include "capture/pulse/AudioInputDevice.h"
#include "capture/pulse/SystemAudioCapturer.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pastframe;

namespace {

// Points libpulse at another server for one test (each test runs in its own process).
class ServerOverride {
public:
    explicit ServerOverride(const QByteArray& server)
        : m_had(qEnvironmentVariableIsSet("PULSE_SERVER")), m_old(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", server);
    }
    ~ServerOverride() {
        if (m_had)
            qputenv("PULSE_SERVER", m_old);
        else
            qunsetenv("PULSE_SERVER");
    }

private:
    bool m_had;
    QByteArray m_old;
};

// A socket that accepts connections and never answers: a hung server.
class SilentServer {
public:
    explicit SilentServer(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toUtf8();
        std::strncpy(address.sun_path, bytes.constData(), sizeof(address.sun_path) - 1);
        m_listening = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::listen(m_fd, 8) == 0;
    }
    ~SilentServer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isListening() const { return m_listening; }

private:
    int m_fd;
    bool m_listening = false;
};

AudioCaptureError::Code startError(const std::function<void()>& start) {
    try {
        start();
    } catch (const AudioCaptureError& error) {
        EXPECT_FALSE(error.description().isEmpty());
        return error.errorCode();
    }
    ADD_FAILURE() << "start did not fail";
    return AudioCaptureError::Code::alreadyRunning;
}

} // namespace

TEST(PulseServerAbsentTest, StartFailsWithAClearErrorAndListingsAreEmpty) {
    pastframe::testing::TemporaryFolder folder;
    ServerOverride server("unix:" + folder.filePath(QStringLiteral("no-server")).toUtf8());

    AudioCaptureCoordinator coordinator;
    std::vector<AudioChunkPayload> chunks;
    EXPECT_EQ(startError([&] {
                  coordinator.start({.system = true, .microphone = true}, std::nullopt, 10.0,
                                    [&](AudioChunkPayload c) { chunks.push_back(c); });
              }),
              AudioCaptureError::Code::audioServerUnavailable);
    EXPECT_FALSE(coordinator.isRunning());
    EXPECT_EQ(startError([&] { coordinator.start({.microphone = true}, std::nullopt, 10.0, {}); }),
              AudioCaptureError::Code::audioServerUnavailable)
        << "a failed start leaves the coordinator ready for the next one";
    EXPECT_TRUE(chunks.empty());
    coordinator.stop();

    EXPECT_TRUE(AudioInputDevice::availableInputDevices().empty());
    EXPECT_FALSE(AudioInputDevice::isAnyInputAvailable());
    EXPECT_FALSE(AudioInputDevice::builtInInputDeviceUID());
}

TEST(PulseServerAbsentTest, AServerThatNeverAnswersTimesOut) {
    pastframe::testing::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("silent"));
    SilentServer silent(path);
    ASSERT_TRUE(silent.isListening());
    ServerOverride server("unix:" + path.toUtf8());

    SystemAudioCapturer capturer(std::make_unique<AudioRingBuffer>(AudioSource::system, 10.0, nullptr), {},
                                 std::nullopt, std::chrono::milliseconds(300));
    EXPECT_EQ(startError([&] { capturer.start(); }), AudioCaptureError::Code::audioServerUnavailable);
    capturer.stop();
}
