#include "tests/storage/probe/DeathInVacuum.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <sqlite3.h>

namespace pastframe::testing {

namespace {

constexpr int kLogWritesBeforeDeath = 5;

std::atomic<bool> vacuumBegun = false;
std::atomic<int> logWritesInVacuum = 0;
sqlite3_vfs* defaultLayer = nullptr;
// The default layer's methods for a log file, and the same with the write that dies.
const sqlite3_io_methods* logMethods = nullptr;
sqlite3_io_methods dyingLogMethods;

int writeLog(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (vacuumBegun && ++logWritesInVacuum == kLogWritesBeforeDeath)
        std::raise(SIGKILL);
    return logMethods->xWrite(file, data, amount, offset);
}

int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int result = defaultLayer->xOpen(defaultLayer, name, file, flags, outFlags);
    if (result == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && file->pMethods) {
        logMethods = file->pMethods;
        dyingLogMethods = *logMethods;
        dyingLogMethods.xWrite = writeLog;
        file->pMethods = &dyingLogMethods;
    }
    return result;
}

int watchForVacuum(unsigned, void*, void*, void* sql) {
    if (sql && std::strncmp(static_cast<const char*>(sql), "VACUUM", 6) == 0)
        vacuumBegun = true;
    return 0;
}

int watchConnection(sqlite3* connection, const char**, const void*) {
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, watchForVacuum, nullptr);
    return SQLITE_OK;
}

} // namespace

void armDeathInFirstVacuum() {
    defaultLayer = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs dyingLayer = *defaultLayer;
    dyingLayer.zName = "death-in-vacuum";
    dyingLayer.xOpen = openFile;
    sqlite3_vfs_register(&dyingLayer, 1);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watchConnection));
}

} // namespace pastframe::testing
