#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"

#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sqlite3.h>

namespace pastframe {
namespace {

QByteArray randomKey() {
    QByteArray key(SQLiteDatabase::kKeyLength, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size()));
    return key;
}

template <typename Body> SQLiteError expectSQLiteError(Body&& body) {
    try {
        body();
    } catch (const SQLiteError& error) {
        return error;
    }
    ADD_FAILURE() << "no SQLiteError was thrown";
    return SQLiteError(SQLiteError::Kind::open, -1, QString());
}

int64_t countRows(SQLiteDatabase& database, const QString& table) {
    SQLiteStatement statement = database.prepare(QStringLiteral("SELECT count(*) FROM ") + table + QLatin1Char(';'));
    EXPECT_TRUE(statement.step());
    return statement.columnInt64(0);
}

class SQLiteDatabaseTest : public ::testing::Test {
protected:
    testing::TemporaryFolder m_folder;
    QString m_path = m_folder.filePath(QStringLiteral("index.db"));
    QByteArray m_key = randomKey();
};

TEST_F(SQLiteDatabaseTest, TheFileOnDiskIsEncrypted) {
    const QString secretText = QStringLiteral("Quarterly salary review for Margarethe");
    {
        SQLiteDatabase database(m_path, m_key);
        database.execute(QStringLiteral("CREATE TABLE notes(body TEXT);"));
        SQLiteStatement insert = database.prepare(QStringLiteral("INSERT INTO notes(body) VALUES (?);"));
        for (int i = 0; i < 50; ++i) {
            insert.reset();
            insert.bindText(1, secretText);
            insert.step();
        }
    }
    const QStringList files = QDir(m_folder.path()).entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(m_folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.startsWith("SQLite format 3")) << name.toStdString();
        EXPECT_FALSE(bytes.contains(secretText.toUtf8())) << name.toStdString();
        EXPECT_FALSE(bytes.contains("Margarethe")) << name.toStdString();
    }

    SQLiteDatabase reopened(m_path, m_key);
    EXPECT_EQ(countRows(reopened, QStringLiteral("notes")), 50);
}

TEST_F(SQLiteDatabaseTest, TheKeyIsUsedAsARawKey) {
    { SQLiteDatabase(m_path, m_key).execute(QStringLiteral("CREATE TABLE t(x);")); }

    // Another SQLCipher client that gives the same 32 bytes in raw-key form reads the file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> other(raw, &sqlite3_close_v2);
    sqlite3_exec(raw, "PRAGMA cipher_log = '/dev/null';", nullptr, nullptr, nullptr);
    const QByteArray pragma = "PRAGMA key = \"x'" + m_key.toHex() + "'\";";
    ASSERT_EQ(sqlite3_exec(raw, pragma.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
}

TEST_F(SQLiteDatabaseTest, AWrongKeyIsReportedAsRejected) {
    { SQLiteDatabase(m_path, m_key).execute(QStringLiteral("CREATE TABLE t(x);")); }

    const SQLiteError error = expectSQLiteError([&] { SQLiteDatabase(m_path, randomKey()); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::keyRejected);
    EXPECT_EQ(error.resultCode(), SQLITE_NOTADB);
    EXPECT_EQ(error.description(),
              QStringLiteral("The local history database key was rejected: file is not a database"));

    EXPECT_NO_THROW(SQLiteDatabase(m_path, m_key)) << "the rejected attempt left the file as it was";
}

TEST_F(SQLiteDatabaseTest, AFolderThatDoesNotExistCannotBeOpened) {
    const SQLiteError error =
        expectSQLiteError([&] { SQLiteDatabase(m_folder.filePath(QStringLiteral("missing/index.db")), m_key); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::open);
    EXPECT_EQ(error.resultCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(error.systemError(), ENOENT) << "the system's error goes with it";
    EXPECT_TRUE(error.description().startsWith(QStringLiteral("Could not open the local history database: ")));
}

TEST_F(SQLiteDatabaseTest, TheConnectionIsConfigured) {
    SQLiteDatabase database(m_path, m_key);
    SQLiteStatement journal = database.prepare(QStringLiteral("PRAGMA journal_mode;"));
    ASSERT_TRUE(journal.step());
    EXPECT_EQ(journal.columnText(0), QStringLiteral("wal"));
    SQLiteStatement foreignKeys = database.prepare(QStringLiteral("PRAGMA foreign_keys;"));
    ASSERT_TRUE(foreignKeys.step());
    EXPECT_EQ(foreignKeys.columnInt64(0), 1);
}

TEST_F(SQLiteDatabaseTest, ExecuteRunsEveryStatementAndStopsAtTheFirstFailure) {
    SQLiteDatabase database(m_path, m_key);
    database.execute(QStringLiteral("CREATE TABLE a(x); INSERT INTO a VALUES (1); INSERT INTO a VALUES (2);"));
    EXPECT_EQ(countRows(database, QStringLiteral("a")), 2);

    const QString text =
        QStringLiteral("INSERT INTO a VALUES (3); INSERT INTO nowhere VALUES (4); INSERT INTO a VALUES (5);");
    const SQLiteError error = expectSQLiteError([&] { database.execute(text); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::exec);
    EXPECT_EQ(error.resultCode(), SQLITE_ERROR);
    EXPECT_EQ(error.message(), QStringLiteral("no such table: nowhere"));
    EXPECT_EQ(error.sql(), text);
    EXPECT_EQ(countRows(database, QStringLiteral("a")), 3);
}

TEST_F(SQLiteDatabaseTest, PrepareCompilesOnlyTheFirstStatement) {
    SQLiteDatabase database(m_path, m_key);
    database.execute(QStringLiteral("CREATE TABLE a(x);"));
    database.prepare(QStringLiteral("INSERT INTO a VALUES (1); INSERT INTO a VALUES (2);")).step();
    EXPECT_EQ(countRows(database, QStringLiteral("a")), 1);

    for (const QString& text : {QString(), QStringLiteral("-- only a comment")}) {
        const SQLiteError error = expectSQLiteError([&] { database.prepare(text); });
        EXPECT_EQ(error.kind(), SQLiteError::Kind::prepare);
        EXPECT_EQ(error.resultCode(), 0);
    }
    const SQLiteError error = expectSQLiteError([&] { database.prepare(QStringLiteral("SELEC 1;")); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::prepare);
    EXPECT_EQ(error.sql(), QStringLiteral("SELEC 1;"));
}

TEST_F(SQLiteDatabaseTest, AClosedDatabaseRefusesStatementsAndPlainSQL) {
    SQLiteDatabase database(m_path, m_key);
    database.close();
    EXPECT_FALSE(database.isOpen());

    const SQLiteError prepared = expectSQLiteError([&] { database.prepare(QStringLiteral("SELECT 1;")); });
    EXPECT_EQ(prepared.kind(), SQLiteError::Kind::prepare);
    EXPECT_EQ(prepared.resultCode(), 1);
    EXPECT_EQ(prepared.description(), QStringLiteral("Could not prepare a database statement: Database is closed"));

    const SQLiteError executed = expectSQLiteError([&] { database.execute(QStringLiteral("COMMIT;")); });
    EXPECT_EQ(executed.kind(), SQLiteError::Kind::exec);
    EXPECT_EQ(executed.message(), QStringLiteral("Database is closed"));
}

TEST_F(SQLiteDatabaseTest, BindAndStepFailuresCarryTheirCodes) {
    SQLiteDatabase database(m_path, m_key);
    database.execute(QStringLiteral("CREATE TABLE u(x TEXT NOT NULL UNIQUE);"));
    SQLiteStatement insert = database.prepare(QStringLiteral("INSERT INTO u(x) VALUES (?);"));

    const SQLiteError bound = expectSQLiteError([&] { insert.bindText(2, QStringLiteral("out of range")); });
    EXPECT_EQ(bound.kind(), SQLiteError::Kind::bind);
    EXPECT_EQ(bound.resultCode(), SQLITE_RANGE);

    insert.bindText(1, QStringLiteral("same"));
    EXPECT_FALSE(insert.step());
    insert.reset();
    insert.bindText(1, QStringLiteral("same"));
    const SQLiteError stepped = expectSQLiteError([&] { insert.step(); });
    EXPECT_EQ(stepped.kind(), SQLiteError::Kind::step);
    EXPECT_EQ(stepped.resultCode() & 0xff, SQLITE_CONSTRAINT);
    EXPECT_TRUE(stepped.description().startsWith(QStringLiteral("A database query failed: ")));
}

TEST_F(SQLiteDatabaseTest, ValuesRoundTripThroughBindAndColumns) {
    SQLiteDatabase database(m_path, m_key);
    database.execute(QStringLiteral("CREATE TABLE v(t TEXT, n TEXT, i INTEGER, r REAL, b BLOB);"));
    SQLiteStatement insert = database.prepare(QStringLiteral("INSERT INTO v VALUES (?, ?, ?, ?, ?);"));
    const QString text = QString::fromUtf8(QByteArray("na\xc3\xafve \xf0\x9f\x9a\x80 with\0nul", 20));
    insert.bindText(1, text);
    insert.bindText(2, std::optional<QString>());
    insert.bindInt64(3, INT64_MIN);
    insert.bindDouble(4, 1780000000.125);
    insert.bindBlob(5, QByteArray("\x00\x01\xff", 3));
    insert.step();
    EXPECT_EQ(database.lastInsertRowID(), 1);

    SQLiteStatement read = database.prepare(QStringLiteral("SELECT t, n, i, r, b FROM v;"));
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.columnText(0), text);
    EXPECT_EQ(read.columnText(1), std::nullopt);
    EXPECT_EQ(read.columnInt64(2), INT64_MIN);
    EXPECT_EQ(read.columnDouble(3), 1780000000.125);
    EXPECT_EQ(read.columnBlob(4), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(read.step());
}

TEST_F(SQLiteDatabaseTest, ParametersBindByNameWhereverTheyStand) {
    SQLiteDatabase database(m_path, m_key);
    database.execute(QStringLiteral("CREATE TABLE w(a TEXT, b INTEGER, c REAL, d TEXT, e TEXT);"));
    // Bound in another order than they stand, and one name used twice.
    SQLiteStatement insert =
        database.prepare(QStringLiteral("INSERT INTO w VALUES (:text, :count, :ratio, :missing, :text || '!');"));
    insert.bindDouble(":ratio", 0.25);
    insert.bindNull(":missing");
    insert.bindInt64(":count", 7);
    insert.bindText(":text", std::optional<QString>(QStringLiteral("named")));
    insert.step();

    SQLiteStatement read = database.prepare(QStringLiteral("SELECT a, b, c, d, e FROM w;"));
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.columnText(0), QStringLiteral("named"));
    EXPECT_EQ(read.columnInt64(1), 7);
    EXPECT_EQ(read.columnDouble(2), 0.25);
    EXPECT_TRUE(read.columnIsNull(3));
    EXPECT_EQ(read.columnText(4), QStringLiteral("named!"));

    // A misspelt name must fail, not leave its column NULL.
    const SQLiteError unknown = expectSQLiteError([&] { insert.bindText(":txet", QStringLiteral("x")); });
    EXPECT_EQ(unknown.kind(), SQLiteError::Kind::bind);
    EXPECT_TRUE(unknown.message().contains(QStringLiteral(":txet")));
}

TEST_F(SQLiteDatabaseTest, AFailedTransactionIsRolledBackAndItsErrorKept) {
    SQLiteDatabase database(m_path, m_key);
    database.execute(QStringLiteral("CREATE TABLE a(x);"));

    const SQLiteError failed = expectSQLiteError([&] {
        database.inImmediateTransaction([&] {
            database.execute(QStringLiteral("INSERT INTO a VALUES (1);"));
            database.execute(QStringLiteral("INSERT INTO nowhere VALUES (1);"));
        });
    });
    EXPECT_EQ(failed.message(), QStringLiteral("no such table: nowhere"));
    EXPECT_EQ(countRows(database, QStringLiteral("a")), 0);

    // The body ends the transaction itself, so the rollback fails too: the body's error wins.
    const SQLiteError kept = expectSQLiteError([&] {
        database.inImmediateTransaction([&] {
            database.execute(QStringLiteral("COMMIT;"));
            database.execute(QStringLiteral("INSERT INTO nowhere VALUES (1);"));
        });
    });
    EXPECT_EQ(kept.message(), QStringLiteral("no such table: nowhere"));

    database.inImmediateTransaction([&] { database.execute(QStringLiteral("INSERT INTO a VALUES (7);")); });
    EXPECT_EQ(countRows(database, QStringLiteral("a")), 1);
}

} // namespace
} // namespace pastframe
