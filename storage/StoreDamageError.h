#pragma once

#include "engine/StoreFailure.h"
#include "engine/base/Error.h"

#include <QString>

namespace pastframe {

// The history's database is damaged. Never answered by replacing the database or moving it
// aside: what can still be read stays readable, and nothing more is written into it.
class StoreDamageError : public Error, public StoreFailureClassifying {
public:
    enum class Kind {
        // index.db is empty or cut short while the history's pictures are still there.
        databaseTruncated,
        // The key is right (its check value matches) but the database's first page cannot be read.
        databaseUnreadable,
        // The integrity check found damage; the detail is SQLite's first complaint.
        databaseDamaged,
        // A write was asked of a store opened over a damaged database.
        writesRefused,
    };

    explicit StoreDamageError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }

    QString domain() const override { return QStringLiteral("Pastframe.StoreDamageError"); }
    int code() const override { return static_cast<int>(m_kind); }
    QString description() const override;
    StoreFailureCause storeFailureCause() const override { return StoreFailureCause::damaged; }

private:
    Kind m_kind;
    QString m_detail;
};

} // namespace pastframe
