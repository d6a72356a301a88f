#include "storage/StoreMigrationError.h"

namespace pastframe {

QString StoreMigrationError::description() const {
    return QStringLiteral("The local history could not be brought up to date and was left as it was: ") + m_cause;
}

} // namespace pastframe
