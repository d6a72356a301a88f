#pragma once

#include "engine/StoreFailure.h"
#include "engine/base/Error.h"

namespace pastframe {

// Bringing the history's database up to date failed; the database was left as it was. Its cause
// is that of the failure underneath (a full disk is a full disk here too).
class StoreMigrationError : public Error, public StoreFailureClassifying {
public:
    enum class Kind { failed };

    explicit StoreMigrationError(QString cause, StoreFailureCause failureCause = StoreFailureCause::other)
        : m_cause(std::move(cause)), m_failureCause(failureCause) {}

    Kind kind() const { return Kind::failed; }
    const QString& cause() const { return m_cause; }

    QString domain() const override { return QStringLiteral("Pastframe.StoreMigrationError"); }
    int code() const override { return static_cast<int>(Kind::failed); }
    QString description() const override;
    StoreFailureCause storeFailureCause() const override { return m_failureCause; }

private:
    QString m_cause;
    StoreFailureCause m_failureCause;
};

} // namespace pastframe
