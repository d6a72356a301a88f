#include "storage/DatabasePageCheck.h"

#include "engine/StoreOpening.h"
#include "storage/FileSystemError.h"
#include "storage/SQLiteDatabase.h"

#include <algorithm>
#include <cerrno>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sqlite3.h>
#include <vector>

namespace pastframe {

namespace {

// SQLite keeps its lock bytes at this offset and never writes the page that holds them.
constexpr int64_t kLockByteOffset = 0x40000000;
constexpr unsigned char kHMACSaltMask = 0x3a;
constexpr int kHMACKeyRounds = 2;
constexpr int kKeySize = 32;
// Where the code sits in every page: after the encrypted bytes and the IV.
constexpr int kCodeOffset = DatabasePageCheck::kPageSize - DatabasePageCheck::kReserveSize + DatabasePageCheck::kIVSize;

QString failedPage(uint32_t page) {
    return QStringLiteral("page %1 fails its authentication check").arg(page);
}

} // namespace

// The database file's bytes, read through SQLite's own file layer on a connection of its own
// that never reads a page through the cipher. Closing a descriptor of a file drops every POSIX
// lock the process holds on it, the store's connection's included (an outside reader could then
// fold in and delete its live log). SQLite keeps one record per file for all connections of the
// process and holds a closed connection's descriptor open until the last lock on the file is gone.
class DatabasePageCheck::File {
public:
    explicit File(const QString& path) : m_path(path) {
        sqlite3* raw = nullptr;
        const int opened =
            sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        m_connection.reset(raw);
        if (opened != SQLITE_OK || !raw)
            throw FileSystemError(FileSystemError::Kind::read, m_path, systemError(EIO));
        if (sqlite3_file_control(raw, "main", SQLITE_FCNTL_FILE_POINTER, &m_file) != SQLITE_OK || !m_file ||
            !m_file->pMethods)
            throw FileSystemError(FileSystemError::Kind::read, m_path, EIO);
    }

    int64_t size() const {
        sqlite3_int64 size = 0;
        if (m_file->pMethods->xFileSize(m_file, &size) != SQLITE_OK)
            throw FileSystemError(FileSystemError::Kind::read, m_path, lastFileError());
        return size;
    }

    // Reads up to `size` bytes at `offset`; fewer only where the file ends.
    int64_t readAt(unsigned char* into, int64_t size, int64_t offset) const {
        if (size <= 0)
            return 0;
        const int read = m_file->pMethods->xRead(m_file, into, int(size), offset);
        if (read == SQLITE_OK)
            return size;
        if (read != SQLITE_IOERR_SHORT_READ)
            throw FileSystemError(FileSystemError::Kind::read, m_path, lastFileError());
        // SQLite filled the rest with zeros and does not say where the file ended.
        return std::clamp<int64_t>(this->size() - offset, 0, size);
    }

private:
    struct Closer {
        void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
    };

    int systemError(int otherwise) const {
        const int error = m_connection ? sqlite3_system_errno(m_connection.get()) : 0;
        return error != 0 ? error : otherwise;
    }
    int lastFileError() const {
        int error = 0;
        m_file->pMethods->xFileControl(m_file, SQLITE_FCNTL_LAST_ERRNO, &error);
        return error != 0 ? error : EIO;
    }

    QString m_path;
    std::unique_ptr<sqlite3, Closer> m_connection;
    sqlite3_file* m_file = nullptr;
};

struct DatabasePageCheck::Keys {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* context = nullptr;
    ~Keys() {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
};

int64_t DatabasePageCheck::pageOffset(uint32_t page) {
    return (int64_t(page) - 1) * int64_t(kPageSize);
}

uint32_t DatabasePageCheck::pageCount(int64_t fileSize) {
    return fileSize <= 0 ? 0 : uint32_t(fileSize / kPageSize);
}

uint32_t DatabasePageCheck::lockBytePage() {
    return uint32_t(kLockByteOffset / kPageSize) + 1;
}

bool DatabasePageCheck::knowsLayoutOf(SQLiteDatabase& database) {
    const std::pair<const char*, const char*> expected[] = {
        {"cipher_page_size", "4096"},
        {"cipher_use_hmac", "1"},
        {"cipher_hmac_algorithm", "HMAC_SHA512"},
        {"cipher_kdf_algorithm", "PBKDF2_HMAC_SHA512"},
        {"cipher_hmac_pgno", "le"},
        {"cipher_hmac_salt_mask", "3a"},
        {"fast_kdf_iter", "2"},
        {"cipher_plaintext_header_size", "0"},
    };
    try {
        for (const auto& [setting, value] : expected) {
            SQLiteStatement read = database.prepare(QStringLiteral("PRAGMA %1;").arg(QLatin1String(setting)));
            if (!read.step() || read.columnText(0).value_or(QString()) != QLatin1String(value))
                return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

DatabasePageCheck::DatabasePageCheck(QString path, const QByteArray& rawKey)
    : m_path(std::move(path)), m_rawKey(rawKey.constData(), rawKey.size()) {}

DatabasePageCheck::~DatabasePageCheck() {
    OPENSSL_cleanse(m_rawKey.data(), size_t(m_rawKey.size()));
}

void DatabasePageCheck::deriveKeys(const File& file) {
    if (m_keys)
        return;
    unsigned char salt[kSaltSize];
    if (file.readAt(salt, kSaltSize, 0) != kSaltSize)
        throw FileSystemError(FileSystemError::Kind::read, m_path, EIO);
    for (unsigned char& byte : salt)
        byte ^= kHMACSaltMask;
    unsigned char hmacKey[kKeySize];
    auto keys = std::make_unique<Keys>();
    const bool made = m_rawKey.size() == kKeySize &&
                      PKCS5_PBKDF2_HMAC(m_rawKey.constData(), kKeySize, salt, kSaltSize, kHMACKeyRounds, EVP_sha512(),
                                        kKeySize, hmacKey) == 1 &&
                      (keys->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr)) &&
                      (keys->context = EVP_MAC_CTX_new(keys->mac));
    if (made) {
        char digest[] = "SHA512";
        const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                         OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(keys->context, hmacKey, kKeySize, parameters) != 1)
            keys.reset();
    } else {
        keys.reset();
    }
    OPENSSL_cleanse(hmacKey, sizeof hmacKey);
    if (!keys)
        throw FileSystemError(FileSystemError::Kind::read, m_path, EINVAL);
    m_keys = std::move(keys);
}

bool DatabasePageCheck::codeMatches(const unsigned char* page, uint32_t number) {
    // Page 1 begins with the salt, which is not encrypted and not covered by the code.
    const int first = number == 1 ? kSaltSize : 0;
    const unsigned char numberBytes[4] = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                                          uint8_t(number >> 24)};
    unsigned char code[kHMACSize];
    size_t length = 0;
    // A null key starts the next code with the key already set.
    if (EVP_MAC_init(m_keys->context, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(m_keys->context, page + first, size_t(kCodeOffset - first)) != 1 ||
        EVP_MAC_update(m_keys->context, numberBytes, sizeof numberBytes) != 1 ||
        EVP_MAC_final(m_keys->context, code, &length, sizeof code) != 1 || length != sizeof code)
        return false;
    return CRYPTO_memcmp(code, page + kCodeOffset, kHMACSize) == 0;
}

std::optional<DatabasePageCheck::Failure> DatabasePageCheck::run(const Control& control,
                                                                 std::optional<uint32_t> lastPage) {
    const File file(m_path);
    const int64_t size = file.size();
    const uint32_t whole = pageCount(size);
    const uint32_t total = lastPage ? std::min(*lastPage, whole) : whole;
    const bool endsInsidePage = !lastPage && size % kPageSize != 0;
    if (total == 0)
        return endsInsidePage ? std::optional<Failure>(Failure{1, QStringLiteral("the file ends inside page 1")})
                              : std::nullopt;
    deriveKeys(file);

    std::vector<unsigned char> buffer(size_t(kPagesPerRead) * kPageSize);
    for (uint32_t first = 1; first <= total;) {
        if (control.isCancelled && control.isCancelled())
            throw StoreOpening::Cancelled();
        const uint32_t count = std::min<uint32_t>(kPagesPerRead, total - first + 1);
        const int64_t read = file.readAt(buffer.data(), int64_t(count) * kPageSize, pageOffset(first));
        const uint32_t pages = uint32_t(read / kPageSize);
        for (uint32_t i = 0; i < pages; ++i) {
            const uint32_t number = first + i;
            if (number != lockBytePage() && !codeMatches(buffer.data() + size_t(i) * kPageSize, number))
                return Failure{number, failedPage(number)};
        }
        if (pages < count) // the file became shorter while it was read
            return std::nullopt;
        first += count;
        if (control.progress)
            control.progress(first - 1, total);
    }
    if (endsInsidePage)
        return Failure{total + 1, QStringLiteral("the file ends inside page %1").arg(total + 1)};
    return std::nullopt;
}

bool DatabasePageCheck::pagePasses(uint32_t page) {
    if (page == 0)
        return false;
    const File file(m_path);
    deriveKeys(file);
    std::vector<unsigned char> buffer(kPageSize);
    const int64_t read = file.readAt(buffer.data(), kPageSize, pageOffset(page));
    // A page the file no longer reaches is gone, not damaged: deleting all data shrinks the file.
    if (read == 0)
        return true;
    if (read != kPageSize)
        return false;
    return page == lockBytePage() || codeMatches(buffer.data(), page);
}

} // namespace pastframe
