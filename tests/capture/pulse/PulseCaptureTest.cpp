// System audio and microphones recorded from the test session's PulseAudio server.
#include "capture/AudioCaptureError.h"
#include "capture/pulse/AudioInputDevice.h"
#include "capture/pulse/MicrophoneAudioCapturer.h"
#include "capture/pulse/SystemAudioCapturer.h"
#include "tests/capture/pulse/PulseTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

constexpr double kFlushSeconds = 1.0;

class PulseCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = pulseUnavailableReason())
            GTEST_SKIP() << qPrintable(*reason);
    }

    std::unique_ptr<AudioRingBuffer> ringBuffer(AudioSource source, double seconds = kFlushSeconds) {
        return std::make_unique<AudioRingBuffer>(source, seconds, collector.handler());
    }
    AudioSourceCapturer::FailureHandler failureHandler() { return collector.stopHandler(); }

    // Every chunk but the last holds at least the interval and at most one server fragment
    // (~0.1 s) more; the last one is the remainder.
    static void expectFullChunks(const std::vector<AudioChunkPayload>& chunks, AudioSource source) {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].source, source);
            EXPECT_DOUBLE_EQ(chunks[i].duration, static_cast<double>(chunks[i].pcm.size()) / 16000.0);
            if (i + 1 < chunks.size()) {
                EXPECT_GE(chunks[i].duration, kFlushSeconds) << "chunk " << i;
                EXPECT_LT(chunks[i].duration, kFlushSeconds + 0.2) << "chunk " << i;
            }
        }
    }
    static double loudest(const std::vector<AudioChunkPayload>& chunks) {
        double best = 0;
        for (const auto& chunk : chunks)
            best = std::max(best, rms(chunk.pcm));
        return best;
    }

    TemporaryFolder folder;
    ChunkCollector collector;
};

struct Recording {
    const char* name;
    bool speech;
};

class SystemAudioRecordingTest : public PulseCaptureTest, public ::testing::WithParamInterface<Recording> {};

} // namespace

TEST_P(SystemAudioRecordingTest, SoundPlayedIntoTheSinkComesBackAsChunksOfTheInterval) {
    const QString wav = folder.filePath(QStringLiteral("sound.wav"));
    if (GetParam().speech) {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            GTEST_SKIP() << "espeak-ng is not installed";
        run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav,
                                          QStringLiteral("Pastframe keeps a private memory of what you heard on this "
                                                         "computer, recorded in chunks.")});
        ASSERT_GT(QFileInfo(wav).size(), 10000) << "espeak-ng wrote no speech";
    } else {
        ASSERT_TRUE(writeToneWav(wav, 440, 3.0));
    }
    PrivateSink sink(QStringLiteral("pf_play"));
    ASSERT_TRUE(sink.module.isLoaded());

    SystemAudioCapturer capturer(ringBuffer(AudioSource::system), failureHandler(), sink.name);
    capturer.start();
    ASSERT_TRUE(play(wav, sink.name));
    ASSERT_TRUE(collector.waitForChunks(2)) << "no chunks from the monitor";
    capturer.stop();

    const auto chunks = collector.chunks();
    expectFullChunks(chunks, AudioSource::system);
    EXPECT_GT(loudest(chunks), kSilenceGate) << "the played sound is not in the recording";
    EXPECT_TRUE(collector.stopReasons().empty());
    EXPECT_EQ(recordStreamsOn(sink.name + QStringLiteral(".monitor")), 0) << "stop must end the record stream";
}

INSTANTIATE_TEST_SUITE_P(Sounds, SystemAudioRecordingTest,
                         ::testing::Values(Recording{"tone", false}, Recording{"speech", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseCaptureTest, SystemAudioRecordsTheDefaultSink) {
    const QString wav = folder.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeToneWav(wav, 660, 2.0));
    pulse::PulseServerInfo server;
    {
        auto connection = pulse::PulseConnection::open();
        pulse::PulseConnection::Lock lock(*connection);
        server = connection->serverInfo();
    }
    ASSERT_FALSE(server.defaultSinkName.isEmpty());

    SystemAudioCapturer capturer(ringBuffer(AudioSource::system, 30.0), failureHandler());
    capturer.start();
    EXPECT_GE(recordStreamsOn(server.defaultSinkName + QStringLiteral(".monitor")), 1);
    ASSERT_TRUE(play(wav, server.defaultSinkName));
    capturer.stop();

    const auto chunks = collector.chunks();
    ASSERT_EQ(chunks.size(), 1u) << "a 30 s interval leaves only the remainder, delivered by stop";
    EXPECT_GT(chunks[0].duration, 1.5);
    EXPECT_GT(rms(chunks[0].pcm), kSilenceGate);
}

TEST_F(PulseCaptureTest, VirtualSourceServesAsTheMicrophone) {
    const QString wav = folder.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeToneWav(wav, 330, 3.0, 48000, 1));
    const auto devices = AudioInputDevice::availableInputDevices();
    const bool hasVirtualMic = std::any_of(devices.begin(), devices.end(),
                                           [](const auto& d) { return d.uid == QLatin1String("virtual_mic"); });
    if (!hasVirtualMic)
        GTEST_SKIP() << "the session has no virtual_mic source";

    // A chosen device, and a chosen device that is gone (recording falls back to the default input).
    for (const QString& uid : {QStringLiteral("virtual_mic"), QStringLiteral("unplugged_headset")}) {
        ChunkCollector local;
        MicrophoneAudioCapturer capturer(
            std::make_unique<AudioRingBuffer>(AudioSource::microphone, 1.0, local.handler()), local.stopHandler(), uid);
        capturer.start();
        EXPECT_GE(recordStreamsOn(QStringLiteral("virtual_mic")), 1) << qPrintable(uid);
        QFuture<bool> playing = QtConcurrent::run([&] { return play(wav, QStringLiteral("mic_feed")); });
        ASSERT_TRUE(local.waitForChunks(2)) << qPrintable(uid);
        playing.waitForFinished();
        capturer.stop();
        const auto chunks = local.chunks();
        expectFullChunks(chunks, AudioSource::microphone);
        EXPECT_GT(loudest(chunks), kSilenceGate) << qPrintable(uid);
    }
}

TEST_F(PulseCaptureTest, InputDevicesAreListedWithNamesAndWithoutMonitors) {
    const auto devices = AudioInputDevice::availableInputDevices();
    ASSERT_FALSE(devices.empty());
    for (const auto& device : devices) {
        EXPECT_FALSE(device.uid.isEmpty());
        EXPECT_FALSE(device.name.isEmpty());
        EXPECT_FALSE(device.uid.endsWith(QLatin1String(".monitor"))) << qPrintable(device.uid);
    }
    const auto virtualMic = std::find_if(devices.begin(), devices.end(),
                                         [](const auto& d) { return d.uid == QLatin1String("virtual_mic"); });
    if (virtualMic != devices.end()) {
        EXPECT_EQ(virtualMic->name, QStringLiteral("VirtualMic"));
        EXPECT_EQ(AudioInputDevice::deviceIDForUID(QStringLiteral("virtual_mic")), virtualMic->deviceID);
    }
    EXPECT_TRUE(AudioInputDevice::isAnyInputAvailable());
    EXPECT_FALSE(AudioInputDevice::deviceIDForUID(QStringLiteral("no_such_source")));
}

struct Unplug {
    const char* name;
    AudioSource source;
};

class StreamDeathTest : public PulseCaptureTest, public ::testing::WithParamInterface<Unplug> {};

// The device disappears while recording: the capture ends visibly and what was recorded so far
// is delivered, instead of the stream moving silently to another device.
TEST_P(StreamDeathTest, UnloadingTheDeviceEndsCaptureAndDeliversTheBufferedAudio) {
    const QString wav = folder.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeToneWav(wav, 440, 2.0));
    PrivateSink sink(QStringLiteral("pf_unplug"));
    ASSERT_TRUE(sink.module.isLoaded());

    std::unique_ptr<AudioSourceCapturer> capturer;
    std::optional<PulseModule> microphone;
    QString recorded = sink.name + QStringLiteral(".monitor");
    if (GetParam().source == AudioSource::system) {
        capturer =
            std::make_unique<SystemAudioCapturer>(ringBuffer(AudioSource::system, 30.0), failureHandler(), sink.name);
    } else {
        recorded = sink.name + QStringLiteral("_mic");
        microphone.emplace(QStringList{QStringLiteral("module-remap-source"), QStringLiteral("source_name=") + recorded,
                                       QStringLiteral("master=") + sink.name + QStringLiteral(".monitor")});
        ASSERT_TRUE(microphone->isLoaded());
        capturer = std::make_unique<MicrophoneAudioCapturer>(ringBuffer(AudioSource::microphone, 30.0),
                                                             failureHandler(), recorded);
    }
    capturer->start();
    ASSERT_EQ(recordStreamsOn(recorded), 1);
    ASSERT_TRUE(play(wav, sink.name));

    if (microphone)
        microphone->unload();
    else
        sink.module.unload();
    ASSERT_TRUE(collector.waitForStop()) << "the capture did not report its end";
    const auto reasons = collector.stopReasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_TRUE(reasons[0].contains(QLatin1String("stream ended"))) << qPrintable(reasons[0]);

    const auto chunks = collector.chunks();
    ASSERT_EQ(chunks.size(), 1u) << "the buffered audio comes out as one last chunk before the report";
    EXPECT_EQ(chunks[0].source, GetParam().source);
    EXPECT_GT(chunks[0].duration, 1.5);
    EXPECT_GT(rms(chunks[0].pcm), kSilenceGate);

    capturer->stop();
    EXPECT_EQ(collector.chunks().size(), 1u) << "stopping after the end delivers nothing more";
    EXPECT_EQ(collector.stopReasons().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Devices, StreamDeathTest,
                         ::testing::Values(Unplug{"sink", AudioSource::system},
                                           Unplug{"microphone", AudioSource::microphone}),
                         [](const auto& info) { return std::string(info.param.name); });

// A source whose rate the resampler cannot convert fails the start instead of recording
// nothing while capture claims to run.
TEST_F(PulseCaptureTest, SourceTheConverterCannotTakeFailsTheStart) {
    const QString name = QStringLiteral("pf_slow_%1").arg(QCoreApplication::applicationPid());
    PulseModule slowSink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                          QStringLiteral("rate=50"), QStringLiteral("channels=1")});
    if (!slowSink.isLoaded())
        GTEST_SKIP() << "the server refuses a 50 Hz sink";

    SystemAudioCapturer capturer(ringBuffer(AudioSource::system), failureHandler(), name);
    try {
        capturer.start();
        FAIL() << "start must fail";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.errorCode(), AudioCaptureError::Code::converterUnavailable);
    }
    EXPECT_EQ(recordStreamsOn(name + QStringLiteral(".monitor")), 0);
    capturer.stop();
    EXPECT_TRUE(collector.chunks().empty());
}
