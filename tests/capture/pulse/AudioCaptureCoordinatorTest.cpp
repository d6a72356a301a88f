#include "capture/pulse/AudioCaptureCoordinator.h"
#include "capture/AudioCaptureError.h"
#include "capture/pulse/MicrophoneAudioCapturer.h"
#include "capture/pulse/SystemAudioCapturer.h"
#include "tests/capture/pulse/PulseTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// What the fake sources did, in order, across threads.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A source that buffers a few samples when it starts and flushes them when it stops or dies.
class FakeSource final : public AudioSourceCapturer {
public:
    FakeSource(std::string name, std::unique_ptr<AudioRingBuffer> buffer, FailureHandler onFailure, EventLog& log,
               std::function<void()> onStart)
        : m_name(std::move(name)), m_buffer(std::move(buffer)), m_onFailure(std::move(onFailure)), m_log(log),
          m_onStart(std::move(onStart)) {}
    ~FakeSource() override { m_log.add(m_name + " destroyed"); }

    void start() override {
        m_log.add(m_name + " start");
        if (m_onStart)
            m_onStart();
        const std::vector<float> samples(160, 0.1f);
        m_buffer->append(samples);
    }
    void stop() override {
        if (std::exchange(m_stopped, true))
            return;
        m_log.add(m_name + " stop");
        m_buffer->flushRemaining();
    }
    // The stream ends by itself, as a capturer reports it from its own thread.
    void die(const QString& reason) {
        m_buffer->flushRemaining();
        m_onFailure(reason);
    }
    FailureHandler failureHandler() const { return m_onFailure; }

private:
    std::string m_name;
    std::unique_ptr<AudioRingBuffer> m_buffer;
    FailureHandler m_onFailure;
    EventLog& m_log;
    std::function<void()> m_onStart;
    bool m_stopped = false;
};

class CoordinatorTest : public ::testing::Test {
protected:
    std::unique_ptr<AudioCaptureCoordinator> makeCoordinator() {
        return std::make_unique<AudioCaptureCoordinator>(
            [this](std::unique_ptr<AudioRingBuffer> buffer, AudioCaptureCoordinator::FailureHandler onFailure) {
                auto source =
                    std::make_unique<FakeSource>("system", std::move(buffer), std::move(onFailure), log, systemStart);
                system = source.get();
                return source;
            },
            [this](std::unique_ptr<AudioRingBuffer> buffer, std::optional<QString> uid,
                   AudioCaptureCoordinator::FailureHandler onFailure) {
                deviceUID = uid;
                auto source =
                    std::make_unique<FakeSource>("mic", std::move(buffer), std::move(onFailure), log, microphoneStart);
                microphone = source.get();
                return source;
            });
    }

    EventLog log;
    ChunkCollector collector;
    std::function<void()> systemStart;
    std::function<void()> microphoneStart;
    // Observers of the sources the coordinator owns; valid while it runs them.
    FakeSource* system = nullptr;
    FakeSource* microphone = nullptr;
    std::optional<QString> deviceUID;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(CoordinatorTest, StartWithNoSourceDoesNothing) {
    auto coordinator = makeCoordinator();
    coordinator->start({}, std::nullopt, 10.0, collector.handler());
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_TRUE(log.events().empty());
    coordinator->stop();
    EXPECT_TRUE(log.events().empty());
}

TEST_F(CoordinatorTest, StopDeliversEachSourcesRemainderMicrophoneFirst) {
    auto coordinator = makeCoordinator();
    coordinator->start({.system = true, .microphone = true}, QStringLiteral("usb_mic"), 10.0, collector.handler());
    EXPECT_TRUE(coordinator->isRunning());
    EXPECT_EQ(deviceUID, QStringLiteral("usb_mic"));
    EXPECT_TRUE(collector.chunks().empty());

    coordinator->stop();
    EXPECT_FALSE(coordinator->isRunning());
    const auto chunks = collector.chunks();
    ASSERT_EQ(chunks.size(), 2u) << "stop returns after both remainders are delivered";
    EXPECT_EQ(chunks[0].source, AudioSource::microphone);
    EXPECT_EQ(chunks[1].source, AudioSource::system);
    EXPECT_EQ(chunks[1].pcm.size(), 160u);
    EXPECT_EQ(log.events(),
              (Events{"system start", "mic start", "mic stop", "system stop", "mic destroyed", "system destroyed"}));

    coordinator->stop();
    EXPECT_EQ(collector.chunks().size(), 2u);
}

TEST_F(CoordinatorTest, MicrophoneFailingAfterSystemAudioStartedStopsSystemAudioAgain) {
    microphoneStart = [] { throw AudioCaptureError(AudioCaptureError::Code::microphoneUnavailable); };
    auto coordinator = makeCoordinator();
    try {
        coordinator->start({.system = true, .microphone = true}, std::nullopt, 10.0, collector.handler());
        FAIL() << "the microphone's error must reach the caller";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.errorCode(), AudioCaptureError::Code::microphoneUnavailable);
    }
    EXPECT_FALSE(coordinator->isRunning());
    const auto events = log.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "system stop"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "system destroyed"), events.end());
    const auto chunks = collector.chunks();
    ASSERT_EQ(chunks.size(), 1u) << "the system audio recorded so far still arrives";
    EXPECT_EQ(chunks[0].source, AudioSource::system);

    microphoneStart = {};
    coordinator->start({.system = true, .microphone = true}, std::nullopt, 10.0, collector.handler());
    EXPECT_TRUE(coordinator->isRunning()) << "a failed start leaves the coordinator ready for the next";
}

TEST_F(CoordinatorTest, SystemAudioFailingLeavesTheMicrophoneUntried) {
    systemStart = [] { throw AudioCaptureError(AudioCaptureError::Code::noShareableContent); };
    auto coordinator = makeCoordinator();
    EXPECT_THROW(coordinator->start({.system = true, .microphone = true}, std::nullopt, 10.0, collector.handler()),
                 AudioCaptureError);
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_EQ(microphone, nullptr);
}

TEST_F(CoordinatorTest, BadIntervalFailsBeforeAnySourceStarts) {
    auto coordinator = makeCoordinator();
    EXPECT_THROW(
        coordinator->start({.system = true, .microphone = true}, std::nullopt, std::nan(""), collector.handler()),
        std::invalid_argument);
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_TRUE(log.events().empty());
}

TEST_F(CoordinatorTest, OverlappingStartIsRefusedAndAStartWhileRunningToo) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    systemStart = [&] {
        entered.set_value();
        released.wait();
    };
    auto coordinator = makeCoordinator();
    auto first = std::async(std::launch::async,
                            [&] { coordinator->start({.system = true}, std::nullopt, 10.0, collector.handler()); });
    entered.get_future().wait();

    try {
        coordinator->start({.system = true, .microphone = true}, std::nullopt, 10.0, collector.handler());
        ADD_FAILURE() << "a start during a start must be refused";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.errorCode(), AudioCaptureError::Code::startInProgress);
    }
    EXPECT_FALSE(coordinator->isRunning());
    release.set_value();
    first.get();
    EXPECT_TRUE(coordinator->isRunning());
    EXPECT_EQ(microphone, nullptr) << "the refused start created no source";

    try {
        coordinator->start({.system = true, .microphone = true}, std::nullopt, 10.0, collector.handler());
        ADD_FAILURE() << "a start while running must be refused";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.errorCode(), AudioCaptureError::Code::alreadyRunning);
        EXPECT_EQ(error.description(), QStringLiteral("Audio capture is already running."));
    }
    coordinator->stop();
}

// Audio switched off while it is still starting: the stop waits for the start and then ends
// what it started, so no stream keeps recording.
TEST_F(CoordinatorTest, StopDuringAStartStopsWhatThatStartStarted) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    systemStart = [&] {
        entered.set_value();
        released.wait();
    };
    auto coordinator = makeCoordinator();
    auto starting = std::async(std::launch::async,
                               [&] { coordinator->start({.system = true}, std::nullopt, 10.0, collector.handler()); });
    entered.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { coordinator->stop(); });
    release.set_value();
    starting.get();
    stopping.get();

    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_EQ(log.events(), (Events{"system start", "system stop", "system destroyed"}));
    EXPECT_EQ(collector.chunks().size(), 1u);
}

TEST_F(CoordinatorTest, ASourceThatDiesEndsTheRunVisibly) {
    auto coordinator = makeCoordinator();
    coordinator->start({.system = true, .microphone = true}, std::nullopt, 10.0, collector.handler(),
                       collector.stopHandler());
    system->die(QStringLiteral("the system audio stream ended (the device was removed)"));

    ASSERT_TRUE(collector.waitForStop());
    const auto reasons = collector.stopReasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(
        reasons[0],
        QStringLiteral("Audio capture stopped unexpectedly: the system audio stream ended (the device was removed)"));
    EXPECT_FALSE(coordinator->isRunning());
    const auto chunks = collector.chunks();
    ASSERT_EQ(chunks.size(), 2u) << "both sources deliver what they had before the report";
    EXPECT_EQ(chunks[0].source, AudioSource::system);
    EXPECT_EQ(chunks[1].source, AudioSource::microphone);
    const auto events = log.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "mic stop"), 1);

    coordinator->start({.system = true}, std::nullopt, 10.0, collector.handler(), collector.stopHandler());
    EXPECT_TRUE(coordinator->isRunning());
    coordinator->stop();
    EXPECT_EQ(collector.stopReasons().size(), 1u) << "a stop asked for is not reported as a failure";
}

TEST_F(CoordinatorTest, ADeathReportFromAnEarlierRunIsIgnored) {
    auto coordinator = makeCoordinator();
    coordinator->start({.system = true}, std::nullopt, 10.0, collector.handler(), collector.stopHandler());
    const auto earlierRun = system->failureHandler();
    coordinator->stop();
    coordinator->start({.microphone = true}, std::nullopt, 10.0, collector.handler(), collector.stopHandler());

    earlierRun(QStringLiteral("late"));
    // Reports are handled in order on the coordinator's own thread: had the late one ended the
    // new run, this one would find nothing to end.
    microphone->die(QStringLiteral("now"));
    ASSERT_TRUE(collector.waitForStop());
    coordinator.reset();
    EXPECT_EQ(collector.stopReasons(), std::vector<QString>{QStringLiteral("Audio capture stopped unexpectedly: now")});
}

namespace {

// The coordinator over real PulseAudio capturers recording sinks and sources of the test's own.
class PulseCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = pulseUnavailableReason())
            GTEST_SKIP() << qPrintable(*reason);
        ASSERT_TRUE(sink.module.isLoaded());
        ASSERT_TRUE(micSink.module.isLoaded());
        ASSERT_TRUE(mic.isLoaded());
        ASSERT_TRUE(writeToneWav(tone, 440, 2.0));
    }

    AudioCaptureCoordinator::SystemCapturerFactory realSystem() {
        return [this](std::unique_ptr<AudioRingBuffer> buffer, AudioCaptureCoordinator::FailureHandler onFailure) {
            return std::make_unique<SystemAudioCapturer>(std::move(buffer), std::move(onFailure), sink.name);
        };
    }
    AudioCaptureCoordinator::MicrophoneCapturerFactory realMicrophone() {
        return [](std::unique_ptr<AudioRingBuffer> buffer, std::optional<QString> uid,
                  AudioCaptureCoordinator::FailureHandler onFailure) {
            return std::make_unique<MicrophoneAudioCapturer>(std::move(buffer), std::move(onFailure), std::move(uid));
        };
    }

    TemporaryFolder folder;
    QString tone = folder.filePath(QStringLiteral("tone.wav"));
    PrivateSink sink{QStringLiteral("pf_coord")};
    PrivateSink micSink{QStringLiteral("pf_coord_mic_feed")};
    QString micName = micSink.name + QStringLiteral("_mic");
    PulseModule mic{{QStringLiteral("module-remap-source"), QStringLiteral("source_name=") + micName,
                     QStringLiteral("master=") + micSink.name + QStringLiteral(".monitor")}};
    QString monitor = sink.name + QStringLiteral(".monitor");
    ChunkCollector collector;
};

} // namespace

// Recording audio writes nothing a user's log shows: the engine says that it runs and why it stopped.
TEST_F(PulseCoordinatorTest, StopDeliversEachSourcesRemainder) {
    LogCapture log;
    AudioCaptureCoordinator coordinator(realSystem(), realMicrophone());
    coordinator.start({.system = true, .microphone = true}, micName, 30.0, collector.handler(),
                      collector.stopHandler());
    EXPECT_EQ(recordStreamsOn(monitor), 1);
    EXPECT_EQ(recordStreamsOn(micName), 1);
    ASSERT_TRUE(play(tone, sink.name));
    coordinator.stop();

    EXPECT_FALSE(coordinator.isRunning());
    const auto system = collector.chunks(AudioSource::system);
    const auto microphone = collector.chunks(AudioSource::microphone);
    ASSERT_EQ(system.size(), 1u);
    ASSERT_EQ(microphone.size(), 1u);
    EXPECT_GT(system[0].duration, 1.5);
    EXPECT_GT(rms(system[0].pcm), kSilenceGate);
    EXPECT_GT(microphone[0].duration, 1.5) << "the silent microphone still delivers its samples";
    EXPECT_EQ(recordStreamsOn(monitor), 0);
    EXPECT_EQ(recordStreamsOn(micName), 0);
    EXPECT_TRUE(collector.stopReasons().empty());
    EXPECT_TRUE(log.eventsThatMatter().isEmpty()) << qPrintable(log.eventsThatMatter().join(QChar('\n')));
}

TEST_F(PulseCoordinatorTest, MicrophoneFailingAfterSystemAudioStartedStopsTheStream) {
    AudioCaptureCoordinator coordinator(
        realSystem(),
        [this](std::unique_ptr<AudioRingBuffer> buffer, std::optional<QString>,
               AudioCaptureCoordinator::FailureHandler onFailure) -> std::unique_ptr<AudioSourceCapturer> {
            struct FailingMicrophone final : AudioSourceCapturer {
                std::function<void()> whileStarting;
                void start() override {
                    whileStarting();
                    throw AudioCaptureError(AudioCaptureError::Code::audioEngineFailed,
                                            QStringLiteral("No such entity"));
                }
                void stop() override {}
            };
            auto failing = std::make_unique<FailingMicrophone>();
            // System audio records this tone while the microphone is "starting".
            failing->whileStarting = [this] { play(tone, sink.name); };
            return failing;
        });
    try {
        coordinator.start({.system = true, .microphone = true}, std::nullopt, 30.0, collector.handler(),
                          collector.stopHandler());
        FAIL() << "the microphone's error must reach the caller";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Microphone audio engine failed: No such entity"));
    }
    EXPECT_FALSE(coordinator.isRunning());
    EXPECT_EQ(recordStreamsOn(monitor), 0) << "the system-audio stream must not outlive the failed start";
    const auto chunks = collector.chunks(AudioSource::system);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_GT(rms(chunks[0].pcm), kSilenceGate);
}

TEST_F(PulseCoordinatorTest, UnloadingTheSinkEndsTheRunAndDeliversBothSources) {
    AudioCaptureCoordinator coordinator(realSystem(), realMicrophone());
    coordinator.start({.system = true, .microphone = true}, micName, 30.0, collector.handler(),
                      collector.stopHandler());
    ASSERT_TRUE(play(tone, sink.name));
    sink.module.unload();

    ASSERT_TRUE(collector.waitForStop());
    EXPECT_TRUE(collector.stopReasons()[0].startsWith(QLatin1String("Audio capture stopped unexpectedly: ")))
        << qPrintable(collector.stopReasons()[0]);
    // The report comes after both sources were stopped.
    EXPECT_FALSE(coordinator.isRunning());
    const auto system = collector.chunks(AudioSource::system);
    ASSERT_EQ(system.size(), 1u);
    EXPECT_GT(rms(system[0].pcm), kSilenceGate);
    EXPECT_EQ(collector.chunks(AudioSource::microphone).size(), 1u);
    EXPECT_EQ(recordStreamsOn(micName), 0) << "the microphone stops with the run";
    coordinator.stop();
    EXPECT_EQ(collector.chunks().size(), 2u);
}
