#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

// Checks the pages of the history's SQLCipher database against their authentication codes by
// reading the file itself at 64-bit offsets, through SQLite's file layer so that the check never
// costs the store's connection its locks on the file. (SQLCipher's own check, PRAGMA
// cipher_integrity_check, works each page's offset out in 32 bits in this version: from 4 GiB on
// it reads the wrong place and calls a sound history damaged.)
//
// The layout is SQLCipher 4's default for a raw 32-byte key: 4096-byte pages, each ending in a
// 16-byte IV and a 64-byte HMAC-SHA512 over the page's encrypted bytes, its IV and its number
// (4 bytes, little-endian); page 1 starts with the file's 16-byte salt, which the code leaves
// out; the HMAC key is PBKDF2-HMAC-SHA512 of the raw key over the salt with every byte XOR
// 0x3a, 2 rounds. Nothing can change a page without the key unless its code then fails, so this
// finds any damage from outside in one pass over the file.
//
// Used by one thread at a time.
class SQLiteDatabase;

class DatabasePageCheck {
public:
    static constexpr int kPageSize = 4096;
    static constexpr int kSaltSize = 16;
    static constexpr int kIVSize = 16;
    static constexpr int kHMACSize = 64;
    // The IV and the code at the end of every page, rounded up to whole AES blocks.
    static constexpr int kReserveSize = (kIVSize + kHMACSize + 15) / 16 * 16;
    // Pages read at once.
    static constexpr int kPagesPerRead = 256;

    // Where page `page` (counted from 1) starts in the file.
    static int64_t pageOffset(uint32_t page);
    // The whole pages in a file of `fileSize` bytes.
    static uint32_t pageCount(int64_t fileSize);
    // The page that holds SQLite's lock bytes at 1 GiB: SQLite never writes it, so it has no code.
    static uint32_t lockBytePage();

    // Whether the connection's cipher settings are the layout above (the defaults of this SQLCipher).
    static bool knowsLayoutOf(SQLiteDatabase& database);

    struct Failure {
        uint32_t page = 0;
        QString description;
    };
    struct Control {
        // Asked before every read; a cancelled check throws StoreOpening::Cancelled.
        std::function<bool()> isCancelled;
        // Pages checked so far, of all.
        std::function<void(uint32_t checked, uint32_t total)> progress;
    };

    DatabasePageCheck(QString path, const QByteArray& rawKey);
    ~DatabasePageCheck();
    DatabasePageCheck(const DatabasePageCheck&) = delete;
    DatabasePageCheck& operator=(const DatabasePageCheck&) = delete;

    // Pages 1 to `lastPage` (all whole pages of the file when none): the first that fails, or
    // none. A file that ends inside a page fails at that page. Throws FileSystemError when the
    // file cannot be read.
    std::optional<Failure> run(const Control& control = {}, std::optional<uint32_t> lastPage = std::nullopt);
    // One page, read afresh now: whether its code matches. A page past the end of the file passes,
    // as it does in run(); one that the file ends inside fails.
    bool pagePasses(uint32_t page);

private:
    struct Keys;
    class File;
    void deriveKeys(const File& file);
    bool codeMatches(const unsigned char* page, uint32_t number);

    QString m_path;
    QByteArray m_rawKey;
    std::unique_ptr<Keys> m_keys;
};

} // namespace pastframe
