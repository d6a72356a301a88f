#pragma once

#include <QByteArray>
#include <QString>

namespace pastframe {

// A check value of the database key, kept beside the storage-format marker, so that a database
// that SQLCipher refuses can be told apart: refused with the key that made it means the file is
// damaged; refused with another key means the key was lost. The value is a keyed hash of a fixed
// text: it reveals nothing of the key. Stores made before the check existed have none; they get
// one at their first good opening.
class DatabaseKeyCheck {
public:
    static inline const QString kFileName = QStringLiteral(".storage-key-check");

    enum class Verdict { absent, matches, differs };

    explicit DatabaseKeyCheck(const QString& rootPath);

    Verdict compare(const QByteArray& key) const;
    // Writes the value when it is missing or belongs to another key. Throws FileSystemError.
    void writeIfNeeded(const QByteArray& key) const;

    static QByteArray valueFor(const QByteArray& key);

private:
    QString m_path;
};

} // namespace pastframe
