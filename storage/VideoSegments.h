#pragma once

#include "storage/EncryptionKeyRecord.h"
#include "storage/SerialQueue.h"
#include "storage/StoreLayout.h"
#include "storage/VideoSegmentEncoder.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

// The video of stored frames: the pictures of the open segment, held in memory only, the
// segments handed to the encoder, and each one's outcome in the segments table. The open
// segment's pictures are fed to its ffmpeg as they come (all but the newest, which a failed
// frame row can still take back), so handing it off only waits for the end of its video; should
// that run fail, the segment is encoded again from the pictures in memory. Used on the
// store's worker only; the encoding runs on the encoder worker and hands its outcome back to
// the store's worker. A segment that cannot be encoded or written is dropped and reported once
// through takeRecordingLosses(); its frames keep their rows and thumbnails.
class VideoSegments {
public:
    static constexpr int kFramesPerSegment = 150;

    struct Options {
        // None means the usual places are searched for every segment.
        std::optional<QString> ffmpegPath;
        std::chrono::milliseconds encodingTimeLimit = VideoSegmentEncoder::kDefaultTimeLimit;
    };
    // Where a stored frame's picture is: the segment's row and the frame's place in it.
    struct FrameReference {
        int64_t segmentRowID = 0;
        int frameIndex = 0;
    };
    // Gives the key that seals the videos; loaded on first use.
    using SealingKeySource = std::function<const EncryptionKeyRecord&()>;
    // The two workers: the store's, which all of this runs on, and the encoder's.
    struct Workers {
        SerialQueue& store;
        SerialQueue& encoder;
    };

    VideoSegments(SQLiteDatabase& database, const StoreLayout& layout, Options options, SealingKeySource sealingKey,
                  Workers workers);
    VideoSegments(const VideoSegments&) = delete;
    VideoSegments& operator=(const VideoSegments&) = delete;

    // Adds a frame's picture to the open segment, opening one (and its row) when there is none
    // or the open one is full.
    FrameReference append(const QByteArray& jpeg);
    // Takes back the picture append() just gave this reference, whose frame row was not stored.
    void takeBack(const FrameReference& reference);
    // Hands the open segment to the encoder once it is full. Called after its last frame is
    // committed, so that the outcome it records always finds that frame's row.
    void handOffWhenFull();
    // Hands the open segment to the encoder whatever its size; an empty one loses its row.
    void handOff();
    // Records the outcome of every segment the encoder has finished.
    void applyFinished();
    // Waits for every segment handed to the encoder and records their outcomes.
    void finishPending();
    // Drops the open segment's pictures unencoded: its row is gone with all the rest.
    void dropOpenSegment();
    // A segment still being filled or encoded, whose file must not be removed.
    bool isInUse(const QString& filename) const;
    // At opening, with no other process holding the store: clears the encoder's work folder and
    // removes the rows (and any file) of segments never closed, whose pictures were lost with the
    // process that held them.
    void discardInterrupted();
    QStringList takeRecordingLosses();

private:
    // The open segment's ffmpeg run; touched on the encoder worker only.
    struct LiveEncoding {
        std::unique_ptr<VideoSegmentEncoder::Stream> stream;
    };
    struct OpenSegment {
        QString filename;
        int64_t rowID = 0;
        QList<QByteArray> frames; // JPEG pictures, in memory only
        std::shared_ptr<LiveEncoding> live;
        qsizetype fed = 0; // frames handed to `live`
    };
    struct FinishedEncoding {
        QString filename;
        int64_t rowID = 0;
        qsizetype frameCount = 0;
        QByteArray sealedFile; // empty when the encoding failed
        QString failure;
    };

    void openSegment();
    void feedAllButNewest();
    void removeUnclosed();
    void encode(OpenSegment segment);
    void recordFinished(const FinishedEncoding& segment);
    void discardRow(int64_t rowID);

    SQLiteDatabase& m_database;
    const StoreLayout& m_layout;
    Options m_options;
    SealingKeySource m_sealingKey;
    Workers m_workers;
    std::optional<OpenSegment> m_openSegment;
    // Segments handed to the encoder whose outcome is not yet recorded: never purged meanwhile.
    QSet<QString> m_encodingSegments;
    QStringList m_recordingLosses;

    std::mutex m_finishedMutex;
    QList<FinishedEncoding> m_finished;
};

} // namespace pastframe
