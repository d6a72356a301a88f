#include "storage/SQLiteError.h"

namespace pastframe {

QString SQLiteError::description() const {
    switch (m_kind) {
    case Kind::open:
        return QStringLiteral("Could not open the local history database: ") + m_message;
    case Kind::prepare:
        return QStringLiteral("Could not prepare a database statement: ") + m_message;
    case Kind::step:
        return QStringLiteral("A database query failed: ") + m_message;
    case Kind::bind:
        return QStringLiteral("A database value could not be bound: ") + m_message;
    case Kind::exec:
        return QStringLiteral("A database statement failed: ") + m_message;
    case Kind::keyRejected:
        return QStringLiteral("The local history database key was rejected: ") + m_message;
    }
    return m_message;
}

} // namespace pastframe
