#pragma once

#include "capture/pulse/PulseConnection.h"
#include "engine/AudioChunkPayload.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace pastframe::testing {

// Below this a chunk counts as silence.
constexpr double kSilenceGate = 0.0005;

inline double rms(const std::vector<float>& pcm) {
    if (pcm.empty())
        return 0;
    double sum = 0;
    for (const float sample : pcm)
        sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(pcm.size()));
}

// Why the PulseAudio tests cannot run here, or nothing when a server answers.
inline std::optional<QString> pulseUnavailableReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
        return QStringLiteral("pactl or paplay is not installed");
    try {
        pulse::PulseConnection::open(std::chrono::milliseconds(2000));
        return std::nullopt;
    } catch (const std::exception& error) {
        return QStringLiteral("no PulseAudio server: ") + QString::fromUtf8(error.what());
    }
}

inline QString run(const QString& program, const QStringList& arguments, int timeoutMs = 30000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A server module loaded for one test and unloaded at its end (unless the test did).
class PulseModule {
public:
    explicit PulseModule(const QStringList& arguments)
        : m_index(run(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments)) {}
    ~PulseModule() { unload(); }
    PulseModule(const PulseModule&) = delete;
    PulseModule& operator=(const PulseModule&) = delete;

    bool isLoaded() const { return !m_index.isEmpty(); }
    void unload() {
        if (m_index.isEmpty())
            return;
        run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_index});
        m_index.clear();
    }

private:
    QString m_index;
};

// A null sink of the test's own, so tests that play or unload do not disturb each other.
struct PrivateSink {
    QString name;
    PulseModule module;
    explicit PrivateSink(const QString& base)
        : name(QStringLiteral("%1_%2").arg(base).arg(QCoreApplication::applicationPid())),
          module({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                  QStringLiteral("sink_properties=device.description=") + name}) {}
};

// Writes a 16-bit PCM WAV file with a sine tone.
inline bool writeToneWav(const QString& path, double frequency, double seconds, int rate = 44100, int channels = 2) {
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
    QByteArray wav;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&](std::uint16_t v) {
        wav.append(static_cast<char>(v & 0xff));
        wav.append(static_cast<char>(v >> 8));
    };
    wav.append("RIFF");
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    wav.append("data");
    u32(dataBytes);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const auto value = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * frequency * f / rate));
        for (int c = 0; c < channels; ++c)
            u16(static_cast<std::uint16_t>(value));
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// Plays a file into a sink and waits until it has been played.
inline bool play(const QString& path, const QString& sink) {
    QProcess process;
    process.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Collects chunks from any thread; the test waits for what it expects with a generous bound.
class ChunkCollector {
public:
    std::function<void(AudioChunkPayload)> handler() {
        return [this](AudioChunkPayload chunk) {
            {
                std::lock_guard lock(m_mutex);
                m_chunks.push_back(std::move(chunk));
            }
            m_changed.notify_all();
        };
    }
    std::function<void(QString)> stopHandler() {
        return [this](QString reason) {
            {
                std::lock_guard lock(m_mutex);
                m_stopReasons.push_back(std::move(reason));
            }
            m_changed.notify_all();
        };
    }
    std::vector<AudioChunkPayload> chunks() const {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }
    std::vector<AudioChunkPayload> chunks(AudioSource source) const {
        std::vector<AudioChunkPayload> matching;
        for (auto& chunk : chunks())
            if (chunk.source == source)
                matching.push_back(chunk);
        return matching;
    }
    std::vector<QString> stopReasons() const {
        std::lock_guard lock(m_mutex);
        return m_stopReasons;
    }
    bool waitForChunks(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_chunks.size() >= count; });
    }
    bool waitForStop(std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return !m_stopReasons.empty(); });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<AudioChunkPayload> m_chunks;
    std::vector<QString> m_stopReasons;
};

// The record streams the server holds on a source, by the source's name.
inline int recordStreamsOn(const QString& sourceName) {
    const QString sources =
        run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    QString index;
    for (const auto& line : sources.split(QLatin1Char('\n'))) {
        const auto fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1 && fields[1] == sourceName)
            index = fields[0];
    }
    if (index.isEmpty())
        return 0;
    const QString outputs = run(QStringLiteral("pactl"),
                                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    int count = 0;
    for (const auto& line : outputs.split(QLatin1Char('\n'))) {
        const auto fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1 && fields[1] == index)
            ++count;
    }
    return count;
}

} // namespace pastframe::testing
