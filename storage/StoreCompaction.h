#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

// Gives back the space of a database file that is mostly free pages. Deleting rows leaves their
// pages free inside the file; Delete All Data rewrites the file at once, but a crash during that
// rewrite keeps every page of the old history in it, and nothing else would ever give them back.
// So at every start a file that is mostly free pages is rewritten (VACUUM) on the store's worker.
//
// The rewrite builds the new copy of what is live in memory (the connection's temp_store is
// MEMORY: no temporary file, nothing of it on disk in the clear), then writes it into the
// write-ahead log, and a checkpoint cuts the file. Its time and memory grow with what is live,
// not with the file (1 GB with nothing live: about a second; 32 MB live: 2-4 s and 110 MB of
// memory): a file with more than kMostLiveBytes live is left alone, and its free pages are filled
// by what is recorded next. A rewrite is one transaction: a crash, a full disk or the
// store closing in the middle leave the file as it was, and the next start tries again.
class StoreCompaction {
public:
    // Below this much free space a rewrite at the start is not worth it.
    static constexpr int64_t kLeastFreeBytes = 64LL * 1024 * 1024;
    static constexpr int64_t kMostLiveBytes = 32LL * 1024 * 1024;
    // Left over on the disk beside the write-ahead log's copy, for the recording meanwhile.
    static constexpr int64_t kDiskHeadroomBytes = 32LL * 1024 * 1024;

    struct Pages {
        int64_t pageSize = 0;
        int64_t total = 0;
        int64_t free = 0;

        int64_t freeBytes() const { return free * pageSize; }
        int64_t liveBytes() const { return (total - free) * pageSize; }
        // Free disk space the rewrite asks for: the copy in the write-ahead log, twice over for
        // its frame headers and what the recording writes meanwhile, and the headroom.
        int64_t diskBytesNeeded() const { return 2 * liveBytes() + kDiskHeadroomBytes; }
    };
    enum class Verdict { notNeeded, tooMuchLive, noRoom, compact };
    // Mostly free: more than half of the pages, and at least kLeastFreeBytes. Free disk space
    // that cannot be told (none) does not hold the rewrite back: a disk that fills fails it cleanly.
    static Verdict judge(const Pages& pages, std::optional<int64_t> availableDiskBytes);

    StoreCompaction(SQLiteDatabase& database, QString databasePath);

    // Rewrites the file when judge() says so; `shouldStop` is asked during the rewrite, and true
    // gives it up. Never throws: what stopped it is said in the log.
    void runIfMostlyFree(const std::function<bool()>& shouldStop);

private:
    Pages readPages();

    SQLiteDatabase& m_database;
    QString m_databasePath;
};

} // namespace pastframe
