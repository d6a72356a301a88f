#include "storage/SQLiteStatement.h"

#include "storage/SQLiteError.h"

#include <sqlite3.h>

namespace pastframe {

void SQLiteStatement::Finalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

SQLiteStatement::SQLiteStatement(sqlite3_stmt* statement, sqlite3* database)
    : m_statement(statement), m_database(database) {}

void SQLiteStatement::check(int result) const {
    if (result != SQLITE_OK)
        throw SQLiteError(SQLiteError::Kind::bind, result, QString::fromUtf8(sqlite3_errmsg(m_database)));
}

void SQLiteStatement::bindText(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The explicit byte length keeps a text with an embedded NUL whole.
    check(
        sqlite3_bind_text(m_statement.get(), index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

void SQLiteStatement::bindText(int index, const std::optional<QString>& text) {
    if (text)
        bindText(index, *text);
    else
        bindNull(index);
}

void SQLiteStatement::bindInt64(int index, int64_t value) {
    check(sqlite3_bind_int64(m_statement.get(), index, value));
}

void SQLiteStatement::bindDouble(int index, double value) {
    check(sqlite3_bind_double(m_statement.get(), index, value));
}

void SQLiteStatement::bindBlob(int index, const QByteArray& bytes) {
    check(sqlite3_bind_blob(m_statement.get(), index, bytes.constData(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
}

void SQLiteStatement::bindNull(int index) {
    check(sqlite3_bind_null(m_statement.get(), index));
}

int SQLiteStatement::parameterIndex(const char* name) const {
    const int index = sqlite3_bind_parameter_index(m_statement.get(), name);
    // Binding nothing would leave the parameter NULL and store a row without its value.
    if (index == 0)
        throw SQLiteError(SQLiteError::Kind::bind, SQLITE_RANGE,
                          QStringLiteral("No parameter named %1").arg(QString::fromUtf8(name)));
    return index;
}

void SQLiteStatement::bindText(const char* name, const QString& text) {
    bindText(parameterIndex(name), text);
}

void SQLiteStatement::bindText(const char* name, const std::optional<QString>& text) {
    bindText(parameterIndex(name), text);
}

void SQLiteStatement::bindInt64(const char* name, int64_t value) {
    bindInt64(parameterIndex(name), value);
}

void SQLiteStatement::bindDouble(const char* name, double value) {
    bindDouble(parameterIndex(name), value);
}

void SQLiteStatement::bindNull(const char* name) {
    bindNull(parameterIndex(name));
}

bool SQLiteStatement::step() {
    const int result = sqlite3_step(m_statement.get());
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    throw SQLiteError(SQLiteError::Kind::step, result, QString::fromUtf8(sqlite3_errmsg(m_database)), std::nullopt,
                      SQLiteError::systemErrorOf(m_database, result));
}

void SQLiteStatement::reset() {
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

bool SQLiteStatement::columnIsNull(int column) const {
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

std::optional<QString> SQLiteStatement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement.get(), column));
}

int64_t SQLiteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(m_statement.get(), column);
}

double SQLiteStatement::columnDouble(int column) const {
    return sqlite3_column_double(m_statement.get(), column);
}

std::optional<QByteArray> SQLiteStatement::columnBlob(int column) const {
    if (columnIsNull(column))
        return std::nullopt;
    const void* bytes = sqlite3_column_blob(m_statement.get(), column);
    return QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(m_statement.get(), column));
}

int SQLiteStatement::columnCount() const {
    return sqlite3_column_count(m_statement.get());
}

int SQLiteStatement::parameterCount() const {
    return sqlite3_bind_parameter_count(m_statement.get());
}

} // namespace pastframe
