#include "storage/VideoSegmentEncoder.h"

#include "engine/base/AppLogger.h"
#include "storage/SQLiteFrameStoreError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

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

QStringList ffmpegArguments(Feed feed) {
    QStringList threads;
    // A segment fed over minutes has one frame to encode every few seconds: one thread keeps its
    // ffmpeg at a fraction of the memory a thread per core holds for all that time.
    if (feed == Feed::frameByFrame)
        threads << QStringLiteral("-threads") << QStringLiteral("1");
    return threads + QStringList{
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
                         // Frames two seconds apart gain nothing from B-frames or a long look ahead, which would
                         // only hold frames back (and their memory) until the segment closes.
                         QStringLiteral("-bf"),
                         QStringLiteral("0"),
                         QStringLiteral("-rc-lookahead"),
                         QStringLiteral("2"),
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

struct Stream::Child {
    QProcess process;
    QByteArray video;
    QByteArray errors;
    bool done = false;

    // Whatever the child has written to either output, so that a child filling one pipe while it
    // is fed never blocks.
    void collect() {
        video += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        if (errors.size() > 4 * kLoggedErrorLength)
            errors = errors.right(kLoggedErrorLength);
    }

    [[noreturn]] void giveUp(const char* why) {
        done = true;
        process.kill();
        process.waitForFinished(5000);
        collect();
        qCCritical(AppLogger::storage(), "%s", why);
        fail(-1, QString::fromUtf8(errors));
    }
};

Stream::Stream(const QString& ffmpegPath, std::chrono::milliseconds timeLimit, Limit limit)
    : m_child(std::make_unique<Child>()), m_timeLimit(timeLimit) {
    const Feed feed = limit == Limit::eachWait ? Feed::frameByFrame : Feed::allAtOnce;
    if (limit == Limit::wholeRun)
        m_wholeRun = QDeadlineTimer(timeLimit.count());
    if (!isExecutableFile(ffmpegPath)) {
        qCCritical(AppLogger::storage(), "FFmpeg executable is unavailable");
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::ffmpegUnavailable);
    }
    QProcess& process = m_child->process;
    process.setProgram(ffmpegPath);
    process.setArguments(ffmpegArguments(feed));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The child holds frames of the history in memory and must end with the program, also when its
    // input stays open after the program is gone (a copy of the program forked by a crash handler
    // holds the pipe): the kernel kills it once the thread that started it has ended.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program may have ended before the request above was in place.
        if (::getppid() != parent)
            ::_exit(127);
    });
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(int(std::min<qint64>(timeLimit.count(), 30'000)))) {
        m_child->done = true;
        qCCritical(AppLogger::storage(), "FFmpeg could not be started: %s", qPrintable(process.errorString()));
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::videoEncodingFailed);
    }
}

QDeadlineTimer Stream::nextDeadline() const {
    return m_wholeRun ? *m_wholeRun : QDeadlineTimer(m_timeLimit.count());
}

Stream::~Stream() {
    if (m_child && !m_child->done && m_child->process.state() != QProcess::NotRunning) {
        m_child->process.kill();
        m_child->process.waitForFinished(5000);
    }
}

void Stream::write(const QByteArray& jpeg) {
    Child& child = *m_child;
    if (child.done)
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::videoEncodingFailed);
    const QDeadlineTimer deadline = nextDeadline();
    child.collect();
    child.process.write(jpeg);
    while (child.process.bytesToWrite() > 0 && child.process.state() == QProcess::Running) {
        if (deadline.hasExpired())
            child.giveUp("FFmpeg did not take a frame within its time limit");
        child.process.waitForBytesWritten(remainingMilliseconds(deadline));
        child.collect();
    }
    if (child.process.state() != QProcess::Running) {
        child.done = true;
        child.collect();
        const int status = child.process.exitStatus() == QProcess::NormalExit ? child.process.exitCode() : -1;
        fail(status, QString::fromUtf8(child.errors));
    }
}

QByteArray Stream::finish() {
    Child& child = *m_child;
    if (child.done)
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::videoEncodingFailed);
    const QDeadlineTimer deadline = nextDeadline();
    child.process.closeWriteChannel();
    while (child.process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            child.giveUp("FFmpeg did not finish within its time limit");
        child.process.waitForFinished(remainingMilliseconds(deadline));
        child.collect();
    }
    child.collect();
    child.done = true;

    const int status = child.process.exitStatus() == QProcess::NormalExit ? child.process.exitCode() : -1;
    if (status != 0 || child.video.isEmpty()) {
        const QString text = QString::fromUtf8(child.errors);
        fail(status, text.isEmpty() && !child.errors.isEmpty() ? QStringLiteral("no stderr") : text);
    }
    qCDebug(AppLogger::storage(), "FFmpeg completed video segment");
    return std::move(child.video);
}

QByteArray encode(const QString& ffmpegPath, const QList<QByteArray>& jpegFrames, std::chrono::milliseconds timeLimit) {
    qCDebug(AppLogger::storage(), "Running FFmpeg for video segment with %lld frames", qlonglong(jpegFrames.size()));
    Stream stream(ffmpegPath, timeLimit, Stream::Limit::wholeRun);
    for (const QByteArray& frame : jpegFrames)
        stream.write(frame);
    return stream.finish();
}

} // namespace pastframe::VideoSegmentEncoder
