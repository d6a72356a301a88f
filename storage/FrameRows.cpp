#include "storage/FrameRows.h"

#include "engine/base/AppLogger.h"
#include "storage/CaptureContextColumns.h"
#include "storage/FrameSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"
#include "storage/StoreEncoding.h"

#include <QHash>
#include <QStringList>

namespace pastframe {

using StoreEncoding::storedDate;

FrameRows::FrameRows(SQLiteDatabase& database) : m_database(database) {}

void FrameRows::insert(const MemoryFrame& frame, const VideoSegments::FrameReference& reference) {
    const QString idText = StoreEncoding::uuidText(frame.id);
    m_database.inImmediateTransaction([&] {
        FrameSearchIndex search(m_database);
        removeExisting(search, idText);
        insertFrame(frame, idText, reference);
        insertRegions(frame, idText);
        search.add({idText, storedDate(frame.capturedAt), frame.text, frame.context.appName.value_or(QString()),
                    frame.context.windowTitle.value_or(QString()), frame.context.browserURL.value_or(QString())});
        SQLiteStatement countFrame =
            m_database.prepare(QStringLiteral("UPDATE segments SET frame_count = frame_count + 1 WHERE id = ?;"));
        countFrame.bindInt64(1, reference.segmentRowID);
        countFrame.step();
    });
}

bool FrameRows::setBrowserURL(const QUuid& frameID, const QString& url) {
    const QString idText = StoreEncoding::uuidText(frameID);
    bool set = false;
    m_database.inImmediateTransaction([&] {
        std::optional<FrameSearchIndex::Entry> entry;
        {
            SQLiteStatement select =
                m_database.prepare(QStringLiteral("SELECT captured_at, text, app_name, window_title FROM frames\n"
                                                  "WHERE id = ? AND deleted_at IS NULL AND browser_url IS NULL;"));
            select.bindText(1, idText);
            if (!select.step())
                return;
            entry = FrameSearchIndex::Entry{idText,
                                            select.columnDouble(0),
                                            select.columnText(1).value_or(QString()),
                                            select.columnText(2).value_or(QString()),
                                            select.columnText(3).value_or(QString()),
                                            url};
        }
        SQLiteStatement update = m_database.prepare(QStringLiteral("UPDATE frames SET browser_url = ? WHERE id = ?;"));
        update.bindText(1, url);
        update.bindText(2, idText);
        update.step();
        // The index keeps no copy of what it indexed: the frame's row goes and comes back whole.
        FrameSearchIndex search(m_database);
        search.remove(idText, entry->capturedAt);
        search.add(*entry);
        set = true;
    });
    return set;
}

void FrameRows::removeExisting(FrameSearchIndex& search, const QString& idText) {
    SQLiteStatement previous = m_database.prepare(QStringLiteral("SELECT captured_at FROM frames WHERE id = ?;"));
    previous.bindText(1, idText);
    if (previous.step())
        search.remove(idText, previous.columnDouble(0));

    SQLiteStatement removeFrame = m_database.prepare(QStringLiteral("DELETE FROM frames WHERE id = ?;"));
    removeFrame.bindText(1, idText);
    removeFrame.step();
    SQLiteStatement removeRegions = m_database.prepare(QStringLiteral("DELETE FROM ocr_regions WHERE frame_id = ?;"));
    removeRegions.bindText(1, idText);
    removeRegions.step();
}

void FrameRows::insertFrame(const MemoryFrame& frame, const QString& idText,
                            const VideoSegments::FrameReference& reference) {
    SQLiteStatement insert = m_database.prepare(
        QStringLiteral("INSERT INTO frames (\n"
                       "    id, captured_at, text, signature, display_name, pixel_width, pixel_height,\n"
                       "    app_bundle_id, app_name, window_title, browser_url,\n"
                       "    segment_id, segment_frame_index, segment_time_seconds,\n"
                       "    thumbnail_blob, thumbnail_nonce, thumbnail_tag, deleted_at\n"
                       ") VALUES (\n"
                       "    :id, :captured_at, :text, :signature, :display_name, :pixel_width, :pixel_height,\n"
                       "    :app_bundle_id, :app_name, :window_title, :browser_url,\n"
                       "    :segment_id, :segment_frame_index, :segment_time_seconds,\n"
                       "    NULL, NULL, NULL, NULL);"));
    insert.bindText(":id", idText);
    insert.bindDouble(":captured_at", storedDate(frame.capturedAt));
    insert.bindText(":text", frame.text);
    insert.bindInt64(":signature", StoreEncoding::storedSignature(frame.signature));
    insert.bindText(":display_name", frame.displayName);
    insert.bindDouble(":pixel_width", frame.pixelSize.width());
    insert.bindDouble(":pixel_height", frame.pixelSize.height());
    CaptureContextColumns::bind(insert, frame.context);
    insert.bindInt64(":segment_id", reference.segmentRowID);
    insert.bindInt64(":segment_frame_index", reference.frameIndex);
    insert.bindDouble(":segment_time_seconds", reference.frameIndex * VideoSegmentEncoder::kSecondsPerFrame);
    insert.step();
}

void FrameRows::insertRegions(const MemoryFrame& frame, const QString& idText) {
    if (frame.regions.isEmpty())
        return;
    SQLiteStatement insert =
        m_database.prepare(QStringLiteral("INSERT INTO ocr_regions (frame_id, text, x, y, width, height, confidence)\n"
                                          "VALUES (:frame_id, :text, :x, :y, :width, :height, :confidence);"));
    for (const OCRRegion& region : frame.regions) {
        insert.reset();
        insert.bindText(":frame_id", idText);
        insert.bindText(":text", region.text);
        insert.bindDouble(":x", region.normalizedRect.x());
        insert.bindDouble(":y", region.normalizedRect.y());
        insert.bindDouble(":width", region.normalizedRect.width());
        insert.bindDouble(":height", region.normalizedRect.height());
        insert.bindDouble(":confidence", region.confidence);
        insert.step();
    }
}

namespace {

const QString kFrameColumns =
    QStringLiteral("id, captured_at, text, signature, display_name, pixel_width, pixel_height,\n"
                   "       app_bundle_id, app_name, window_title, browser_url");
const QString kRegionsOfFrame =
    QStringLiteral("SELECT text, x, y, width, height, confidence FROM ocr_regions WHERE frame_id = ? ORDER BY id ASC;");
// Ids asked for at once: well under SQLite's limit of bound parameters.
constexpr qsizetype kIDsPerQuery = 500;

} // namespace

QList<MemoryFrame> FrameRows::recent(int64_t limit, UnreadablePage unreadable) {
    // Newest first through the capture-time index; the unary + keeps SQLite from choosing the
    // deleted_at index instead and sorting every live frame of the history (a minute at 1M frames).
    SQLiteStatement select = m_database.prepare(QStringLiteral("SELECT ") + kFrameColumns +
                                                QStringLiteral("\nFROM frames WHERE +deleted_at IS NULL\n"
                                                               "ORDER BY captured_at DESC LIMIT ?;"));
    select.bindInt64(1, limit);
    SQLiteStatement regions = m_database.prepare(kRegionsOfFrame);

    QList<MemoryFrame> frames;
    // Over a damaged database the frames before the first unreadable page are still shown.
    const auto nextRow = [&] {
        try {
            return select.step();
        } catch (const SQLiteError& error) {
            if (unreadable == UnreadablePage::fails)
                throw;
            qCWarning(AppLogger::storage(), "Stopped reading a damaged history after %lld frames: %s",
                      qlonglong(frames.size()), qPrintable(error.message()));
            return false;
        }
    };
    while (nextRow())
        if (std::optional<MemoryFrame> frame = readFrame(select, regions))
            frames.append(std::move(*frame));
    return frames;
}

QList<MemoryFrame> FrameRows::withIDs(const QList<QUuid>& ids) {
    QHash<QUuid, MemoryFrame> found;
    SQLiteStatement regions = m_database.prepare(kRegionsOfFrame);
    for (qsizetype first = 0; first < ids.size(); first += kIDsPerQuery) {
        const QList<QUuid> part = ids.mid(first, kIDsPerQuery);
        QStringList placeholders(part.size(), QStringLiteral("?"));
        SQLiteStatement select =
            m_database.prepare(QStringLiteral("SELECT ") + kFrameColumns +
                               QStringLiteral("\nFROM frames WHERE deleted_at IS NULL AND id IN (") +
                               placeholders.join(QLatin1Char(',')) + QStringLiteral(");"));
        for (qsizetype i = 0; i < part.size(); ++i)
            select.bindText(int(i + 1), StoreEncoding::uuidText(part[i]));
        while (select.step())
            if (std::optional<MemoryFrame> frame = readFrame(select, regions))
                found.insert(frame->id, std::move(*frame));
    }
    QList<MemoryFrame> frames;
    for (const QUuid& id : ids)
        if (const auto hit = found.constFind(id); hit != found.constEnd())
            frames.append(*hit);
    return frames;
}

std::optional<MemoryFrame> FrameRows::readFrame(SQLiteStatement& select, SQLiteStatement& regions) {
    const std::optional<QString> idText = select.columnText(0);
    const std::optional<QUuid> id = StoreEncoding::uuidFromText(idText);
    if (!id)
        return std::nullopt;
    MemoryFrame frame;
    frame.id = *id;
    frame.capturedAt = StoreEncoding::dateFromStored(select.columnDouble(1));
    frame.text = select.columnText(2).value_or(QString());
    frame.signature = StoreEncoding::signatureFromStored(select.columnInt64(3));
    frame.displayName = select.columnText(4).value_or(QString());
    frame.pixelSize = QSizeF(select.columnDouble(5), select.columnDouble(6));
    frame.context = CaptureContextColumns::read(select, 7);
    frame.regions = readRegions(regions, *idText);
    return frame;
}

QList<OCRRegion> FrameRows::readRegions(SQLiteStatement& regions, const QString& idText) {
    QList<OCRRegion> read;
    // A frame whose regions cannot be read is still shown, without them.
    try {
        regions.reset();
        regions.bindText(1, idText);
        while (regions.step()) {
            OCRRegion region;
            region.id = QUuid::createUuid();
            region.text = regions.columnText(0).value_or(QString());
            region.normalizedRect = QRectF(regions.columnDouble(1), regions.columnDouble(2), regions.columnDouble(3),
                                           regions.columnDouble(4));
            region.confidence = regions.columnDouble(5);
            read.append(region);
        }
    } catch (const SQLiteError&) {
        return {};
    }
    return read;
}

} // namespace pastframe
