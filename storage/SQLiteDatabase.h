#pragma once

#include "storage/SQLiteStatement.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

struct sqlite3;

namespace pastframe {

// The one connection to an encrypted SQLCipher database. Opening keys the connection with the
// 32 key bytes as a raw key, checks the key and configures the connection (write-ahead log,
// foreign keys). Everything that fails throws SQLiteError; a connection that failed to open,
// key or verify is closed again. Not synchronised: the owner serialises its use.
class SQLiteDatabase {
public:
    static constexpr int kKeyLength = 32;
    static constexpr int kBusyTimeoutMilliseconds = 3000;

    SQLiteDatabase(const QString& path, const QByteArray& key);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    bool isOpen() const { return m_handle != nullptr; }
    // Closes the connection (deferred by SQLite until every statement is finalized). After
    // this every prepare and execute throws "Database is closed".
    void close();
    // Goes on with the other's connection in place of its own, which is closed: whoever holds this
    // object uses the other's database from now on. The other is left closed.
    void takeConnectionOf(SQLiteDatabase& other);

    // Runs SQL text of one or more statements whose rows nobody wants (DDL, PRAGMA,
    // transaction control). The first failing statement stops the rest.
    void execute(const QString& sql);
    // Compiles the first statement of the text.
    SQLiteStatement prepare(const QString& sql);
    int64_t lastInsertRowID() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() const;

    // Runs body inside BEGIN IMMEDIATE ... COMMIT. When the body or the commit fails the
    // transaction is rolled back (a failing rollback is ignored) and the first error rethrown.
    void inImmediateTransaction(const std::function<void()>& body);

    // Asked every few thousand steps of the statement running; true interrupts it (SQLITE_INTERRUPT,
    // and a transaction around it rolls back). An empty function removes it.
    void setInterruption(std::function<bool()> shouldStop);

    sqlite3* handle() const { return m_handle.get(); }

private:
    struct Closer {
        void operator()(sqlite3* handle) const;
    };
    void verifyKey();

    std::function<bool()> m_shouldStop;
    std::unique_ptr<sqlite3, Closer> m_handle;
};

} // namespace pastframe
