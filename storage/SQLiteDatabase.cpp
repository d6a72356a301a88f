#include "storage/SQLiteDatabase.h"

#include "storage/SQLiteError.h"

#include <cerrno>
#include <openssl/crypto.h>
#include <sqlite3.h>

namespace pastframe {

namespace {

const QString kClosedMessage = QStringLiteral("Database is closed");

// SQLite reports a disk that filled up while it grew its shared-memory or log files as an I/O
// error; the system's own error says what it was.
int withSystemCause(sqlite3* handle, int result) {
    if ((result & 0xff) == SQLITE_IOERR && handle) {
        const int system = sqlite3_system_errno(handle);
        if (system == ENOSPC || system == EDQUOT)
            return SQLITE_FULL;
    }
    return result;
}

// The key as a raw key (x'<64 hex digits>'): SQLCipher then uses the bytes as the cipher key
// directly instead of running its passphrase derivation on every opening. Spelt out in one
// buffer, which the caller overwrites at once: no copy of the key is left on the heap.
QByteArray rawKeyText(const QByteArray& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray rawKey(2 * key.size() + 3, '\'');
    rawKey[0] = 'x';
    for (qsizetype i = 0; i < key.size(); ++i) {
        const auto byte = static_cast<unsigned char>(key[i]);
        rawKey[2 + 2 * i] = kDigits[byte >> 4];
        rawKey[3 + 2 * i] = kDigits[byte & 0xf];
    }
    return rawKey;
}

} // namespace

void SQLiteDatabase::Closer::operator()(sqlite3* handle) const {
    sqlite3_close_v2(handle);
}

SQLiteDatabase::SQLiteDatabase(const QString& path, const QByteArray& key) {
    sqlite3* raw = nullptr;
    const QByteArray fileName = path.toUtf8();
    const int opened = sqlite3_open_v2(fileName.constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (opened != SQLITE_OK || !raw) {
        QString message = QStringLiteral("sqlite3_open_v2 failed");
        const int systemError = SQLiteError::systemErrorOf(raw, opened);
        if (raw) {
            message = QString::fromUtf8(sqlite3_errmsg(raw));
            sqlite3_close_v2(raw);
        }
        throw SQLiteError(SQLiteError::Kind::open, opened, message, std::nullopt, systemError);
    }
    m_handle.reset(raw);

    // SQLCipher writes its own diagnostics ("hmac check failed ...") to stderr; the caller
    // reports failures through the typed error instead. This is a log setting, not a cipher one.
    sqlite3_exec(raw, "PRAGMA cipher_log = '/dev/null';", nullptr, nullptr, nullptr);

    QByteArray rawKey = rawKeyText(key);
    const int keyed = sqlite3_key_v2(raw, nullptr, rawKey.constData(), static_cast<int>(rawKey.size()));
    OPENSSL_cleanse(rawKey.data(), size_t(rawKey.size()));
    if (keyed != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(raw));
        m_handle.reset();
        throw SQLiteError(SQLiteError::Kind::keyRejected, keyed, message);
    }

    try {
        verifyKey();
    } catch (...) {
        m_handle.reset();
        throw;
    }

    sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);
    execute(QStringLiteral("PRAGMA journal_mode = WAL;"));
    execute(QStringLiteral("PRAGMA synchronous = NORMAL;"));
    execute(QStringLiteral("PRAGMA foreign_keys = ON;"));
    execute(QStringLiteral("PRAGMA temp_store = MEMORY;"));
    // Searches read the same newest rows and index pages again and again while the user types:
    // keeping them decrypted in memory saves most of their time.
    execute(QStringLiteral("PRAGMA cache_size = -65536;"));
}

SQLiteDatabase::~SQLiteDatabase() = default;

void SQLiteDatabase::close() {
    m_handle.reset();
}

void SQLiteDatabase::takeConnectionOf(SQLiteDatabase& other) {
    m_handle = std::move(other.m_handle);
    setInterruption(std::move(m_shouldStop));
}

void SQLiteDatabase::setInterruption(std::function<bool()> shouldStop) {
    m_shouldStop = std::move(shouldStop);
    if (!m_handle)
        return;
    constexpr int kStepsBetweenQuestions = 100000;
    if (!m_shouldStop) {
        sqlite3_progress_handler(m_handle.get(), 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        m_handle.get(), kStepsBetweenQuestions,
        [](void* context) { return static_cast<SQLiteDatabase*>(context)->m_shouldStop() ? 1 : 0; }, this);
}

void SQLiteDatabase::verifyKey() {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(m_handle.get(), "SELECT count(*) FROM sqlite_master;", -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    int result = prepared;
    if (prepared == SQLITE_OK && statement) {
        const int stepped = sqlite3_step(statement.get());
        if (stepped == SQLITE_ROW || stepped == SQLITE_DONE)
            return;
        result = stepped;
    }
    // Only "not a database" is what SQLCipher answers to a key that does not open the file; a
    // full disk, a lock or a cut file is something else and must not pass for a wrong key.
    const SQLiteError::Kind kind =
        (result & 0xff) == SQLITE_NOTADB ? SQLiteError::Kind::keyRejected : SQLiteError::Kind::open;
    throw SQLiteError(kind, withSystemCause(m_handle.get(), result), QString::fromUtf8(sqlite3_errmsg(m_handle.get())),
                      std::nullopt, SQLiteError::systemErrorOf(m_handle.get(), result));
}

void SQLiteDatabase::execute(const QString& sql) {
    // A closed connection must not look like a statement that succeeded: a caller that
    // commits or checkpoints after the close would otherwise believe its data is safe.
    if (!m_handle)
        throw SQLiteError(SQLiteError::Kind::exec, SQLITE_ERROR, kClosedMessage, sql);
    const QByteArray utf8 = sql.toUtf8();
    char* rawError = nullptr;
    const int result = sqlite3_exec(m_handle.get(), utf8.constData(), nullptr, nullptr, &rawError);
    std::unique_ptr<char, decltype(&sqlite3_free)> error(rawError, &sqlite3_free);
    if (result != SQLITE_OK) {
        const QString message =
            error ? QString::fromUtf8(error.get()) : QString::fromUtf8(sqlite3_errmsg(m_handle.get()));
        throw SQLiteError(SQLiteError::Kind::exec, withSystemCause(m_handle.get(), result), message, sql,
                          SQLiteError::systemErrorOf(m_handle.get(), result));
    }
}

SQLiteStatement SQLiteDatabase::prepare(const QString& sql) {
    if (!m_handle)
        throw SQLiteError(SQLiteError::Kind::prepare, SQLITE_ERROR, kClosedMessage, sql);
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v2(m_handle.get(), utf8.constData(), -1, &raw, nullptr);
    if (result != SQLITE_OK || !raw) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_handle.get()));
        const int systemError = SQLiteError::systemErrorOf(m_handle.get(), result);
        sqlite3_finalize(raw);
        throw SQLiteError(SQLiteError::Kind::prepare, result, message, sql, systemError);
    }
    return SQLiteStatement(raw, m_handle.get());
}

int64_t SQLiteDatabase::lastInsertRowID() const {
    return m_handle ? sqlite3_last_insert_rowid(m_handle.get()) : 0;
}

int64_t SQLiteDatabase::changes() const {
    return m_handle ? sqlite3_changes64(m_handle.get()) : 0;
}

void SQLiteDatabase::inImmediateTransaction(const std::function<void()>& body) {
    execute(QStringLiteral("BEGIN IMMEDIATE TRANSACTION;"));
    try {
        body();
        execute(QStringLiteral("COMMIT;"));
    } catch (...) {
        try {
            execute(QStringLiteral("ROLLBACK;"));
        } catch (...) {
            // The statement's own error is the one worth reporting.
        }
        throw;
    }
}

} // namespace pastframe
