#pragma once

#include "engine/StoreFailure.h"
#include "engine/base/Error.h"

#include <QString>

namespace pastframe {

// A file or folder of the store could not be read, written or given its permissions. The
// description carries the system's message; the path is kept apart for diagnostics.
class FileSystemError : public Error, public StoreFailureClassifying {
public:
    enum class Kind { read, write, permissions, folder, remove };

    FileSystemError(Kind kind, QString path, int systemError)
        : m_kind(kind), m_path(std::move(path)), m_systemError(systemError) {}

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    // errno of the failing call.
    int systemError() const { return m_systemError; }

    QString domain() const override { return QStringLiteral("Pastframe.FileSystemError"); }
    int code() const override { return m_systemError; }
    QString description() const override;
    StoreFailureCause storeFailureCause() const override;

private:
    Kind m_kind;
    QString m_path;
    int m_systemError;
};

} // namespace pastframe
