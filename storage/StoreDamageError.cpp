#include "storage/StoreDamageError.h"

namespace pastframe {

QString StoreDamageError::description() const {
    switch (m_kind) {
    case Kind::databaseTruncated:
        return QStringLiteral("The history database is empty or cut short, but the history's pictures are still "
                              "there.");
    case Kind::databaseUnreadable:
        return QStringLiteral("The history database cannot be read although its key is right: the file is "
                              "damaged.");
    case Kind::databaseDamaged:
        return m_detail.isEmpty() ? QStringLiteral("The history database is damaged.")
                                  : QStringLiteral("The history database is damaged: ") + m_detail;
    case Kind::writesRefused:
        return QStringLiteral("The history database is damaged, so nothing more is written into it.");
    }
    return {};
}

} // namespace pastframe
