#pragma once

#include "engine/StoreFailure.h"
#include "engine/base/Error.h"

#include <QString>
#include <optional>

struct sqlite3;

namespace pastframe {

// A failure of the database layer: which step failed, SQLite's result code and English
// message, and the SQL text where there is one. Only the prefix and the message are shown to
// users; the code and the SQL are kept for diagnostics.
class SQLiteError : public Error, public StoreFailureClassifying {
public:
    enum class Kind { open, prepare, step, bind, exec, keyRejected };

    SQLiteError(Kind kind, int resultCode, QString message, std::optional<QString> sql = std::nullopt,
                int systemError = 0)
        : m_kind(kind), m_resultCode(resultCode), m_message(std::move(message)), m_sql(std::move(sql)),
          m_systemError(systemError) {}

    // The system's error (errno) behind a failure of `handle` to use its files: EROFS when they are
    // on a file system mounted read-only, else the one SQLite kept, if any; 0 when there is none.
    static int systemErrorOf(sqlite3* handle, int resultCode);

    Kind kind() const { return m_kind; }
    int resultCode() const { return m_resultCode; }
    const QString& message() const { return m_message; }
    const std::optional<QString>& sql() const { return m_sql; }
    int systemError() const { return m_systemError; }

    QString domain() const override { return QStringLiteral("Pastframe.SQLiteError"); }
    int code() const override { return static_cast<int>(m_kind); }
    QString description() const override;
    StoreFailureCause storeFailureCause() const override;

private:
    Kind m_kind;
    int m_resultCode;
    QString m_message;
    std::optional<QString> m_sql;
    int m_systemError;
};

} // namespace pastframe
