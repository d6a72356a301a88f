#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// Bringing the history's database up to date failed; the database was left as it was.
class StoreMigrationError : public Error {
public:
    enum class Kind { failed };

    explicit StoreMigrationError(QString cause) : m_cause(std::move(cause)) {}

    Kind kind() const { return Kind::failed; }
    const QString& cause() const { return m_cause; }

    QString domain() const override { return QStringLiteral("Pastframe.StoreMigrationError"); }
    int code() const override { return static_cast<int>(Kind::failed); }
    QString description() const override;

private:
    QString m_cause;
};

} // namespace pastframe
