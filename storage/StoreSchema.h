#pragma once

#include <QString>
#include <cstdint>

namespace pastframe {

class SQLiteDatabase;

// The history database's schema: schema version, video segments, frames with their text
// regions, the frame search index, the purge queue and the audio chunks.
namespace StoreSchema {

inline constexpr int64_t kCurrentVersion = 3;

// Every statement is CREATE ... IF NOT EXISTS, so running the text again changes nothing.
const QString& creationSQL();

} // namespace StoreSchema

// Creates what is missing and brings a database of schema version 2 or lower to version 3.
// Each step commits on its own; a run that stops part-way is finished by the next one.
void migrateStoreSchema(SQLiteDatabase& database);

} // namespace pastframe
