#include "storage/VideoSegmentEncoder.h"

#include "engine/AppLogger.h"
#include "storage/SQLiteFrameStoreError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

namespace pastframe::VideoSegmentEncoder {
namespace {

// ffmpeg's complaints are logged; a child that writes megabytes of them is cut to the end part.
constexpr qsizetype kLoggedErrorLength = 2000;

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

int remainingMilliseconds(const QDeadlineTimer& deadline) {
    return int(std::max<qint64>(0, std::min<qint64>(deadline.remainingTime(), 500)));
}

[[noreturn]] void fail(int status, const QString& errorText) {
    QString text = errorText.trimmed();
    if (text.size() > kLoggedErrorLength)
        text = text.right(kLoggedErrorLength);
    qCCritical(AppLogger::storage(), "FFmpeg failed with status %d: %s", status, qPrintable(text));
    throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::videoEncodingFailed);
}

} // namespace

std::optional<QString> locateFFmpeg() {
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QString own = QCoreApplication::applicationDirPath();
        candidates << own + QStringLiteral("/ffmpeg/bin/ffmpeg") << own + QStringLiteral("/ffmpeg");
    }
    candidates << QStringLiteral("/usr/local/bin/ffmpeg") << QStringLiteral("/usr/bin/ffmpeg");
    for (const QString& candidate : candidates)
        if (isExecutableFile(candidate))
            return candidate;
    return std::nullopt;
}

QStringList ffmpegArguments() {
    return {
        QStringLiteral("-hide_banner"),
        QStringLiteral("-loglevel"),
        QStringLiteral("error"),
        QStringLiteral("-f"),
        QStringLiteral("image2pipe"),
        QStringLiteral("-framerate"),
        QStringLiteral("1/2"),
        QStringLiteral("-c:v"),
        QStringLiteral("mjpeg"),
        QStringLiteral("-i"),
        QStringLiteral("-"),
        QStringLiteral("-vf"),
        QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2"),
        QStringLiteral("-c:v"),
        QStringLiteral("libx264"),
        QStringLiteral("-preset"),
        QStringLiteral("veryfast"),
        QStringLiteral("-crf"),
        QStringLiteral("34"),
        QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"),
        // A seekable index at the front needs a second pass over a file; fragments need none,
        // so the video can stream out of the pipe and be sealed in memory.
        QStringLiteral("-movflags"),
        QStringLiteral("frag_keyframe+empty_moov"),
        QStringLiteral("-f"),
        QStringLiteral("mp4"),
        QStringLiteral("-"),
    };
}

QByteArray encode(const QString& ffmpegPath, const QList<QByteArray>& jpegFrames, std::chrono::milliseconds timeLimit) {
    if (!isExecutableFile(ffmpegPath)) {
        qCCritical(AppLogger::storage(), "FFmpeg executable is unavailable");
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::ffmpegUnavailable);
    }
    qCDebug(AppLogger::storage(), "Running FFmpeg for video segment with %lld frames", qlonglong(jpegFrames.size()));

    const QDeadlineTimer deadline(timeLimit.count());
    QProcess process;
    process.setProgram(ffmpegPath);
    process.setArguments(ffmpegArguments());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(int(std::min<qint64>(deadline.remainingTime(), 30'000)))) {
        qCCritical(AppLogger::storage(), "FFmpeg could not be started: %s", qPrintable(process.errorString()));
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::videoEncodingFailed);
    }

    QByteArray video;
    QByteArray errors;
    // Every wait below also reads whatever the child has written to either output, so a child
    // that fills one pipe while we feed it never blocks.
    const auto collect = [&] {
        video += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        if (errors.size() > 4 * kLoggedErrorLength)
            errors = errors.right(kLoggedErrorLength);
    };
    const auto giveUp = [&](const char* why) {
        process.kill();
        process.waitForFinished(5000);
        collect();
        qCCritical(AppLogger::storage(), "%s", why);
        fail(-1, QString::fromUtf8(errors));
    };

    for (const QByteArray& frame : jpegFrames) {
        process.write(frame);
        while (process.bytesToWrite() > 0 && process.state() == QProcess::Running) {
            if (deadline.hasExpired())
                giveUp("FFmpeg did not finish within its time limit");
            process.waitForBytesWritten(remainingMilliseconds(deadline));
            collect();
        }
        if (process.state() != QProcess::Running)
            break;
    }
    process.closeWriteChannel();
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            giveUp("FFmpeg did not finish within its time limit");
        process.waitForFinished(remainingMilliseconds(deadline));
        collect();
    }
    collect();

    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (status != 0 || video.isEmpty()) {
        const QString text = QString::fromUtf8(errors);
        fail(status, text.isEmpty() && !errors.isEmpty() ? QStringLiteral("no stderr") : text);
    }
    qCDebug(AppLogger::storage(), "FFmpeg completed video segment");
    return video;
}

} // namespace pastframe::VideoSegmentEncoder
