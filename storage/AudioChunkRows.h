#pragma once

#include "engine/PersistedAudioChunk.h"

#include <QList>
#include <QStringList>
#include <cstdint>

namespace pastframe {

class SQLiteDatabase;

// The stored audio chunks: their rows and their transcripts' search index, kept in step. Used on
// the store's worker only.
class AudioChunkRows {
public:
    explicit AudioChunkRows(SQLiteDatabase& database);

    // Stores the chunk, replacing one of the same id.
    void persist(const PersistedAudioChunk& chunk);
    // The newest chunks first.
    QList<PersistedAudioChunk> recent(int64_t limit);
    // The chunks whose transcript or context holds every term.
    QList<PersistedAudioChunk> search(const QStringList& terms, int64_t limit);

private:
    SQLiteDatabase& m_database;
};

} // namespace pastframe
