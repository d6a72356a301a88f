#pragma once

#include <QString>
#include <QTemporaryDir>

namespace pastframe::testing {

// A folder removed with everything in it when the test ends.
class TemporaryFolder {
public:
    TemporaryFolder() : m_dir(QDir::tempPath() + QStringLiteral("/pastframe-test-XXXXXX")) {}
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace pastframe::testing
