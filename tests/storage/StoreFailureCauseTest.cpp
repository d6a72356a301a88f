// What the user is told to do about a failure of the store's files follows from the system's
// error behind it: a file system mounted read-only is no matter of a folder's owner or permissions.
#include "storage/FileSystemError.h"
#include "storage/SQLiteError.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace pastframe {
namespace {

TEST(StoreFailureCause, TheSystemErrorBehindAFailedFileNamesTheCauseTheUserIsToldOf) {
    const struct {
        const char* name;
        std::function<void()> fail;
        StoreFailureCause cause;
    } cases[] = {
        {"a sealed file written on a read-only mount",
         [] { throw FileSystemError(FileSystemError::Kind::write, QStringLiteral("Thumbnails/a.enc"), EROFS); },
         StoreFailureCause::readOnlyFileSystem},
        {"a folder made on a read-only mount",
         [] { throw FileSystemError(FileSystemError::Kind::folder, QStringLiteral("Segments"), EROFS); },
         StoreFailureCause::readOnlyFileSystem},
        {"a folder another user owns",
         [] { throw FileSystemError(FileSystemError::Kind::folder, QStringLiteral("Segments"), EACCES); },
         StoreFailureCause::folderNotWritable},
        {"a file whose permissions may not be set",
         [] { throw FileSystemError(FileSystemError::Kind::permissions, QStringLiteral("index.db"), EPERM); },
         StoreFailureCause::folderNotWritable},
        {"the database written on a mount made read-only under it",
         [] {
             throw SQLiteError(SQLiteError::Kind::step, SQLITE_IOERR_WRITE, QStringLiteral("disk I/O error"),
                               std::nullopt, EROFS);
         },
         StoreFailureCause::readOnlyFileSystem},
        {"a database file it may not write",
         [] {
             throw SQLiteError(SQLiteError::Kind::step, SQLITE_READONLY,
                               QStringLiteral("attempt to write a readonly database"));
         },
         StoreFailureCause::folderNotWritable},
        {"the database on a failing disk",
         [] {
             throw SQLiteError(SQLiteError::Kind::step, SQLITE_IOERR_READ, QStringLiteral("disk I/O error"),
                               std::nullopt, EIO);
         },
         StoreFailureCause::storageIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
        } catch (const std::exception& error) {
            EXPECT_EQ(storeFailureCauseOf(error), c.cause) << error.what();
        }
    }
}

} // namespace
} // namespace pastframe
