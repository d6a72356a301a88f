#include "storage/VideoSegments.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "storage/AEAD.h"
#include "storage/PrivateFiles.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/SQLiteFrameStoreError.h"
#include "storage/StoreEncoding.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace pastframe {
namespace {

double now() {
    return secondsSince1970(std::chrono::system_clock::now());
}

const QString kUnlinkSegmentFrames = QStringLiteral("UPDATE frames\n"
                                                    "SET segment_id = NULL, segment_frame_index = NULL, "
                                                    "segment_time_seconds = NULL\nWHERE segment_id = ?;");

} // namespace

VideoSegments::VideoSegments(SQLiteDatabase& database, const StoreLayout& layout, Options options,
                             SealingKeySource sealingKey, Workers workers)
    : m_database(database), m_layout(layout), m_options(std::move(options)), m_sealingKey(std::move(sealingKey)),
      m_workers(workers) {}

VideoSegments::FrameReference VideoSegments::append(const QByteArray& jpeg) {
    if (m_openSegment && m_openSegment->frames.size() >= kFramesPerSegment)
        handOff();
    if (!m_openSegment)
        openSegment();
    m_openSegment->frames.append(jpeg);
    feedAllButNewest();
    return {m_openSegment->rowID, int(m_openSegment->frames.size() - 1)};
}

void VideoSegments::feedAllButNewest() {
    OpenSegment& segment = *m_openSegment;
    if (!segment.live)
        return;
    while (segment.fed < segment.frames.size() - 1) {
        m_workers.encoder.async([live = segment.live, jpeg = segment.frames.at(segment.fed)] {
            if (!live->stream)
                return;
            try {
                live->stream->write(jpeg);
            } catch (const std::exception&) {
                live->stream.reset(); // the segment is encoded again from its pictures when handed off
            }
        });
        ++segment.fed;
    }
}

void VideoSegments::openSegment() {
    const EncryptionKeyRecord& key = m_sealingKey();
    const double openedAt = now();
    OpenSegment segment;
    segment.filename = QStringLiteral("segment-") + QString::number(int64_t(openedAt)) + QLatin1Char('-') +
                       StoreEncoding::uuidText(QUuid::createUuid()) + QStringLiteral(".mp4");
    SQLiteStatement insert = m_database.prepare(
        QStringLiteral("INSERT INTO segments (filename, opened_at, frame_count, width, height, encryption_key_id)\n"
                       "VALUES (:filename, :opened_at, 0, :width, :height, :encryption_key_id);"));
    insert.bindText(":filename", segment.filename);
    insert.bindDouble(":opened_at", openedAt);
    insert.bindInt64(":width", 0);
    insert.bindInt64(":height", 0);
    insert.bindText(":encryption_key_id", key.id);
    insert.step();
    segment.rowID = m_database.lastInsertRowID();
    const std::optional<QString> ffmpeg =
        m_options.ffmpegPath ? m_options.ffmpegPath : VideoSegmentEncoder::locateFFmpeg();
    if (ffmpeg) {
        segment.live = std::make_shared<LiveEncoding>();
        m_workers.encoder.async([live = segment.live, path = *ffmpeg, limit = m_options.encodingTimeLimit] {
            try {
                live->stream = std::make_unique<VideoSegmentEncoder::Stream>(path, limit);
            } catch (const std::exception&) {
                // Logged; the segment is encoded in one run when handed off.
            }
        });
    }
    m_openSegment = std::move(segment);
}

void VideoSegments::takeBack(const FrameReference& reference) {
    if (m_openSegment && m_openSegment->rowID == reference.segmentRowID &&
        m_openSegment->frames.size() == reference.frameIndex + 1)
        m_openSegment->frames.removeLast();
}

void VideoSegments::handOffWhenFull() {
    if (m_openSegment && m_openSegment->frames.size() >= kFramesPerSegment)
        handOff();
}

void VideoSegments::handOff() {
    if (!m_openSegment)
        return;
    OpenSegment segment = std::move(*m_openSegment);
    m_openSegment.reset();
    if (segment.frames.isEmpty()) {
        if (segment.live)
            m_workers.encoder.async([live = segment.live] { live->stream.reset(); });
        discardRow(segment.rowID);
        return;
    }
    m_encodingSegments.insert(segment.filename);
    encode(std::move(segment));
}

void VideoSegments::encode(OpenSegment segment) {
    const EncryptionKeyRecord key = m_sealingKey();
    const std::optional<QString> ffmpeg =
        m_options.ffmpegPath ? m_options.ffmpegPath : VideoSegmentEncoder::locateFFmpeg();
    const auto timeLimit = m_options.encodingTimeLimit;
    m_workers.encoder.async([this, segment = std::move(segment), key, ffmpeg, timeLimit] {
        FinishedEncoding finished{segment.filename, segment.rowID, segment.frames.size(), {}, {}};
        try {
            if (!ffmpeg) {
                qCCritical(AppLogger::storage(), "FFmpeg executable is unavailable");
                throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::ffmpegUnavailable);
            }
            QByteArray video;
            if (segment.live && segment.live->stream) {
                try {
                    for (qsizetype i = segment.fed; i < segment.frames.size(); ++i)
                        segment.live->stream->write(segment.frames.at(i));
                    video = segment.live->stream->finish();
                } catch (const std::exception&) {
                    qCWarning(AppLogger::storage(), "Encoding the video segment again in one run");
                }
                segment.live->stream.reset();
            }
            if (video.isEmpty())
                video = VideoSegmentEncoder::encode(*ffmpeg, segment.frames, timeLimit);
            finished.sealedFile =
                AEAD::encodeFile(AEAD::seal(video, key.key, AEAD::segmentAssociatedData(segment.filename, key.id)));
        } catch (const std::exception& error) {
            finished.failure = describeError(error);
        }
        {
            std::lock_guard lock(m_finishedMutex);
            m_finished.append(std::move(finished));
        }
        m_workers.store.async([this] { applyFinished(); });
    });
}

void VideoSegments::applyFinished() {
    QList<FinishedEncoding> finished;
    {
        std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (const FinishedEncoding& segment : finished) {
        m_encodingSegments.remove(segment.filename);
        if (!m_database.isOpen())
            continue; // the next opening removes the unfinished row
        try {
            recordFinished(segment);
        } catch (const std::exception& error) {
            const QString reason = segment.failure.isEmpty() ? describeError(error) : segment.failure;
            qCCritical(AppLogger::storage(), "Failed to close video segment with %lld frames: %s",
                       qlonglong(segment.frameCount), qPrintable(reason));
            m_recordingLosses.append(QStringLiteral("The video of %1 recorded frames could not be saved: %2")
                                         .arg(segment.frameCount)
                                         .arg(reason));
            QFile::remove(m_layout.segmentPath(segment.filename));
            discardRow(segment.rowID);
        }
    }
}

void VideoSegments::recordFinished(const FinishedEncoding& segment) {
    if (!segment.failure.isEmpty())
        throw SQLiteFrameStoreError(SQLiteFrameStoreError::Kind::videoEncodingFailed);
    // Deleting all data or purging every frame of the segment meanwhile leaves nothing to attach
    // the video to.
    SQLiteStatement count = m_database.prepare(QStringLiteral("SELECT COUNT(*) FROM frames WHERE segment_id = ?;"));
    count.bindInt64(1, segment.rowID);
    count.step();
    if (count.columnInt64(0) == 0) {
        discardRow(segment.rowID);
        return;
    }
    PrivateFiles::writeFileAtomically(m_layout.segmentPath(segment.filename), segment.sealedFile);
    SQLiteStatement close = m_database.prepare(QStringLiteral("UPDATE segments SET closed_at = ? WHERE id = ?;"));
    close.bindDouble(1, now());
    close.bindInt64(2, segment.rowID);
    close.step();
}

void VideoSegments::discardRow(int64_t rowID) {
    // The frames keep their rows and thumbnails; only their place in a video goes.
    try {
        SQLiteStatement unlink = m_database.prepare(kUnlinkSegmentFrames);
        unlink.bindInt64(1, rowID);
        unlink.step();
        SQLiteStatement remove = m_database.prepare(QStringLiteral("DELETE FROM segments WHERE id = ?;"));
        remove.bindInt64(1, rowID);
        remove.step();
    } catch (const SQLiteError&) {
        // A row left open is removed by the next opening.
    }
}

void VideoSegments::finishPending() {
    m_workers.encoder.drain();
    applyFinished();
}

void VideoSegments::dropOpenSegment() {
    if (m_openSegment && m_openSegment->live)
        m_workers.encoder.async([live = m_openSegment->live] { live->stream.reset(); });
    m_openSegment.reset();
}

bool VideoSegments::isInUse(const QString& filename) const {
    return m_encodingSegments.contains(filename) || (m_openSegment && m_openSegment->filename == filename);
}

void VideoSegments::discardInterrupted() {
    QDir encoding(m_layout.encodingPath);
    if (!encoding.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        encoding.removeRecursively();
        qCCritical(AppLogger::storage(), "Discarded interrupted video encoding work directory");
    }
    PrivateFiles::makeFolder(m_layout.encodingPath);
    m_database.inImmediateTransaction([this] { removeUnclosed(); });
}

void VideoSegments::removeUnclosed() {
    QList<std::pair<int64_t, QString>> stale;
    {
        SQLiteStatement select =
            m_database.prepare(QStringLiteral("SELECT id, filename FROM segments WHERE closed_at IS NULL;"));
        while (select.step())
            stale.append({select.columnInt64(0), select.columnText(1).value_or(QString())});
    }
    if (stale.isEmpty())
        return;
    SQLiteStatement unlink = m_database.prepare(kUnlinkSegmentFrames);
    SQLiteStatement remove = m_database.prepare(QStringLiteral("DELETE FROM segments WHERE id = ?;"));
    int64_t framesWithoutVideo = 0;
    for (const auto& [rowID, filename] : stale) {
        if (!filename.isEmpty())
            QFile::remove(m_layout.segmentPath(filename));
        unlink.reset();
        unlink.bindInt64(1, rowID);
        unlink.step();
        framesWithoutVideo += m_database.changes();
        remove.reset();
        remove.bindInt64(1, rowID);
        remove.step();
    }
    // The open segment's video lives only in memory until it is sealed: this is what a crash or a
    // kill costs, and all it costs, since the frames keep their rows and pictures.
    qCWarning(AppLogger::storage(),
              "The last run ended without closing its video: %lld frames lost their video and keep their "
              "pictures (%lld unfinished segments removed)",
              qlonglong(framesWithoutVideo), qlonglong(stale.size()));
}

QStringList VideoSegments::takeRecordingLosses() {
    QStringList losses;
    losses.swap(m_recordingLosses);
    return losses;
}

} // namespace pastframe
