#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

// The history database's schema: schema version, video segments, frames with their text
// regions, the frame search index, the purge queue, the audio chunks and their search indexes.
namespace StoreSchema {

inline constexpr int64_t kCurrentVersion = 6;

// Every statement is CREATE ... IF NOT EXISTS, so running the text again changes nothing.
const QString& creationSQL();

} // namespace StoreSchema

// Creates what is missing and brings an older database to the current version: version 3 gave
// audio chunks their capture context, version 4 numbers the search indexes in capture order and
// indexes the transcripts, version 5 lists the terms of the frame index, version 6 indexes the
// transcripts' words. The whole run is one
// transaction: when it fails, the database is left as it was and StoreMigrationError (with the
// cause) is thrown.
struct StoreMigrationControl {
    // Told how far bringing an older layout up to date has come: the share done, or none while a
    // step cannot tell. Not called when the layout is current.
    std::function<void(std::optional<double> fraction)> progress;
    // Asked as the work goes on; true gives it up with StoreOpening::Cancelled, the database left
    // as it was.
    std::function<bool()> isCancelled;
};
void migrateStoreSchema(SQLiteDatabase& database, const StoreMigrationControl& control = {});

} // namespace pastframe
