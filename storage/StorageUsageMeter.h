#pragma once

#include "engine/StorageUsage.h"

#include <cstdint>

namespace pastframe {

class SQLiteDatabase;
struct StoreLayout;

// What a store takes on disk, by kind of file (allocated blocks, not file lengths), and how many
// frames, videos and queued purges it holds. Throws FileSystemError when a file cannot be read.
class StorageUsageMeter {
public:
    StorageUsageMeter(SQLiteDatabase& database, const StoreLayout& layout);

    StorageUsage measure();

private:
    int64_t count(const char* sql);

    SQLiteDatabase& m_database;
    const StoreLayout& m_layout;
};

} // namespace pastframe
