#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace pastframe::PrivateFiles {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

// Creates the folder and any missing parents, and leaves the folder itself owner-only.
// Throws FileSystemError.
void makeFolder(const QString& path);

// Reads a whole file. Throws FileSystemError.
QByteArray readFile(const QString& path);

// How bytes reach the disk; tests pass one that fails part-way, as a full disk or a crash would.
using WriteFunction = std::function<long(int fd, const char* data, unsigned long size)>;

// Writes the file so that a reader sees either the old file or the whole new one: the bytes go
// to an owner-only temporary file in the same folder, are flushed to disk and then renamed over
// the target. On failure the temporary is removed, the old file is untouched, and
// FileSystemError is thrown. The parent folder must exist.
void writeFileAtomically(const QString& path, const QByteArray& bytes, const WriteFunction& write = {});

// Flushes a file that another writer (SQLite) made to disk. Throws FileSystemError.
void syncFile(const QString& path);

// Renames `from` over `to` in the same folder and flushes the folder, so that a crash leaves one
// of the two files under the name, whole. Throws FileSystemError.
void replaceFileDurably(const QString& from, const QString& to);

// Removes the file and flushes its folder, so that the removal outlasts a crash; a file that is
// not there is no failure. Throws FileSystemError.
void removeFileDurably(const QString& path);

} // namespace pastframe::PrivateFiles
