#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace pastframe {

// One prepared statement, finalized when the wrapper goes. Parameters count from 1, columns
// from 0; a statement with many parameters names them (":frame_id") and binds by that name. A
// failing bind, or a name the statement does not have, throws SQLiteError::bind; a step that
// gives neither a row nor the end throws SQLiteError::step. Must not outlive the SQLiteDatabase
// that prepared it.
class SQLiteStatement {
public:
    SQLiteStatement(sqlite3_stmt* statement, sqlite3* database);

    void bindText(int index, const QString& text);
    void bindText(int index, const std::optional<QString>& text);
    void bindInt64(int index, int64_t value);
    void bindDouble(int index, double value);
    void bindBlob(int index, const QByteArray& bytes);
    void bindNull(int index);

    // The same by parameter name, prefix included (":frame_id").
    void bindText(const char* name, const QString& text);
    void bindText(const char* name, const std::optional<QString>& text);
    void bindInt64(const char* name, int64_t value);
    void bindDouble(const char* name, double value);
    void bindNull(const char* name);

    // True when a row is ready, false at the end of the rows.
    bool step();
    // Rewinds the statement and clears its bindings, for running it again with new values.
    void reset();

    bool columnIsNull(int column) const;
    // SQL NULL gives none.
    std::optional<QString> columnText(int column) const;
    int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    std::optional<QByteArray> columnBlob(int column) const;
    int columnCount() const;

    // The number of parameters; the highest index a bind may use.
    int parameterCount() const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    void check(int result) const;
    int parameterIndex(const char* name) const;

    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
    sqlite3* m_database;
};

} // namespace pastframe
