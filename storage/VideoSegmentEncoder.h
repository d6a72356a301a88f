#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace pastframe::VideoSegmentEncoder {

// One picture every 2 seconds: a frame's place in its segment's video is its index times this.
inline constexpr double kSecondsPerFrame = 2.0;
inline constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::minutes(5);

// The first executable among the program's own ffmpeg/bin/ffmpeg and ffmpeg, then
// /usr/local/bin/ffmpeg and /usr/bin/ffmpeg; looked up again for every segment.
std::optional<QString> locateFFmpeg();

// The arguments of one run: JPEG frames arrive on standard input, fragmented MP4 leaves on
// standard output, so neither the pictures nor the video touch the disk in the clear.
QStringList ffmpegArguments();

// Encodes the JPEG frames into an H.264 MP4 and returns its bytes. Both of the child's output
// pipes are read while it runs; a child that has not finished within the time limit is killed.
// Throws SQLiteFrameStoreError (ffmpegUnavailable when the program does not exist,
// videoEncodingFailed for any failure of the run) after logging what went wrong.
QByteArray encode(const QString& ffmpegPath, const QList<QByteArray>& jpegFrames,
                  std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

} // namespace pastframe::VideoSegmentEncoder
