#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace pastframe::VideoSegmentEncoder {

// One picture every 2 seconds: a frame's place in its segment's video is its index times this.
inline constexpr double kSecondsPerFrame = 2.0;
inline constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::minutes(5);

// The first executable among the program's own ffmpeg/bin/ffmpeg and ffmpeg, then
// /usr/local/bin/ffmpeg and /usr/bin/ffmpeg; looked up again for every segment.
std::optional<QString> locateFFmpeg();

// How a run gets its frames: one at a time as they are stored, or a whole segment at once.
enum class Feed { frameByFrame, allAtOnce };

// The arguments of one run: JPEG frames arrive on standard input, fragmented MP4 leaves on
// standard output, so neither the pictures nor the video touch the disk in the clear.
QStringList ffmpegArguments(Feed feed);

// One run of ffmpeg fed a frame at a time, as the frames are stored, so that closing a segment
// only waits for its last frames: sealing the open segment at quit takes a fraction of a second,
// not the whole segment's encoding. Both output pipes are read whenever a frame is written; the
// time limit holds for each wait on the child (the child sits idle between frames, which counts
// for nothing), or for the whole run from the start, as encode() holds it. Every call throws
// SQLiteFrameStoreError after logging, as encode() does; a stream that threw is done with. Used on
// one thread only, which must outlive it: the child is killed when the thread that started it
// ends, and so with the program (the store's encoder thread lasts as long as the store).
// Destroying a stream that was not finished kills its child.
class Stream {
public:
    // `eachWait`: a stream fed frame by frame over the life of a segment; `wholeRun`: a segment
    // encoded at once.
    enum class Limit { eachWait, wholeRun };
    Stream(const QString& ffmpegPath, std::chrono::milliseconds timeLimit = kDefaultTimeLimit,
           Limit limit = Limit::eachWait);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void write(const QByteArray& jpeg);
    // Ends the input and returns the video once the child has written all of it.
    QByteArray finish();

private:
    QDeadlineTimer nextDeadline() const;

    struct Child;
    std::unique_ptr<Child> m_child;
    std::chrono::milliseconds m_timeLimit;
    std::optional<QDeadlineTimer> m_wholeRun;
};

// Encodes the JPEG frames into an H.264 MP4 and returns its bytes. Both of the child's output
// pipes are read while it runs; a child that has not finished within the time limit is killed.
// Throws SQLiteFrameStoreError (ffmpegUnavailable when the program does not exist,
// videoEncodingFailed for any failure of the run) after logging what went wrong.
QByteArray encode(const QString& ffmpegPath, const QList<QByteArray>& jpegFrames,
                  std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

} // namespace pastframe::VideoSegmentEncoder
