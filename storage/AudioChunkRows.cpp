#include "storage/AudioChunkRows.h"

#include "engine/base/AppLogger.h"
#include "storage/AudioSearchIndex.h"
#include "storage/CaptureContextColumns.h"
#include "storage/SQLiteDatabase.h"
#include "storage/StoreEncoding.h"

namespace pastframe {
namespace {

using StoreEncoding::storedDate;
using StoreEncoding::uuidText;

// The audio chunk columns in the order readRow expects them.
const QString kAudioChunkColumns = QStringLiteral("SELECT id, frame_id, captured_at, duration_seconds, source,\n"
                                                  "       app_bundle_id, app_name, window_title, browser_url, "
                                                  "transcript\nFROM audio_chunks\n");

std::optional<PersistedAudioChunk> readRow(const SQLiteStatement& statement) {
    const std::optional<QUuid> id = StoreEncoding::uuidFromText(statement.columnText(0));
    if (!id)
        return std::nullopt;
    PersistedAudioChunk chunk;
    chunk.id = *id;
    chunk.frameID = StoreEncoding::uuidFromText(statement.columnText(1));
    chunk.capturedAt = StoreEncoding::dateFromStored(statement.columnDouble(2));
    chunk.duration = statement.columnDouble(3);
    chunk.source =
        statement.columnText(4) == QStringLiteral("microphone") ? AudioSource::microphone : AudioSource::system;
    chunk.context = CaptureContextColumns::read(statement, 5);
    chunk.transcript = statement.columnText(9).value_or(QString());
    return chunk;
}

QList<PersistedAudioChunk> readRows(SQLiteStatement& select) {
    QList<PersistedAudioChunk> chunks;
    while (select.step())
        if (std::optional<PersistedAudioChunk> chunk = readRow(select))
            chunks.append(std::move(*chunk));
    return chunks;
}

} // namespace

AudioChunkRows::AudioChunkRows(SQLiteDatabase& database) : m_database(database) {}

void AudioChunkRows::persist(const PersistedAudioChunk& chunk) {
    m_database.inImmediateTransaction([&] {
        const QString idText = uuidText(chunk.id);
        AudioSearchIndex search(m_database);
        SQLiteStatement previous =
            m_database.prepare(QStringLiteral("SELECT captured_at FROM audio_chunks WHERE id = ?;"));
        previous.bindText(1, idText);
        if (previous.step())
            search.remove(idText, previous.columnDouble(0));

        SQLiteStatement insert =
            m_database.prepare(QStringLiteral("INSERT OR REPLACE INTO audio_chunks (\n"
                                              "    id, frame_id, captured_at, duration_seconds, source,\n"
                                              "    app_bundle_id, app_name, window_title, browser_url,\n"
                                              "    transcript, deleted_at\n"
                                              ") VALUES (\n"
                                              "    :id, :frame_id, :captured_at, :duration_seconds, :source,\n"
                                              "    :app_bundle_id, :app_name, :window_title, :browser_url,\n"
                                              "    :transcript, NULL);"));
        insert.bindText(":id", idText);
        if (chunk.frameID)
            insert.bindText(":frame_id", uuidText(*chunk.frameID));
        else
            insert.bindNull(":frame_id");
        insert.bindDouble(":captured_at", storedDate(chunk.capturedAt));
        insert.bindDouble(":duration_seconds", chunk.duration);
        insert.bindText(":source", chunk.source == AudioSource::microphone ? QStringLiteral("microphone")
                                                                           : QStringLiteral("system"));
        CaptureContextColumns::bind(insert, chunk.context);
        insert.bindText(":transcript", chunk.transcript);
        insert.step();
        search.add({idText, storedDate(chunk.capturedAt), chunk.transcript, chunk.context.appName,
                    chunk.context.windowTitle, chunk.context.browserURL});
        qCDebug(AppLogger::storage(), "Saved audio transcript chunk %s %s", qPrintable(idText),
                chunk.context.appBundleIdentifier || chunk.context.appName ? "with an application context"
                                                                           : "without an application context");
    });
}

QList<PersistedAudioChunk> AudioChunkRows::recent(int64_t limit) {
    SQLiteStatement select = m_database.prepare(
        kAudioChunkColumns + QStringLiteral("WHERE +deleted_at IS NULL\nORDER BY captured_at DESC\nLIMIT ?;"));
    select.bindInt64(1, limit);
    return readRows(select);
}

QList<PersistedAudioChunk> AudioChunkRows::search(const QStringList& terms, int64_t limit) {
    SQLiteStatement select = AudioSearchIndex(m_database).prepareSearch(terms, limit);
    QList<PersistedAudioChunk> chunks = readRows(select);
    qCDebug(AppLogger::storage(), "Audio transcript search returned %lld chunk(s)", qlonglong(chunks.size()));
    return chunks;
}

} // namespace pastframe
