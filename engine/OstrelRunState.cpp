#include "engine/OstrelRunState.h"

namespace pastframe {

QString OstrelRunState::statusText() const {
    switch (m_kind) {
    case Kind::idle:
        return QStringLiteral("Idle");
    case Kind::permissionsRequired:
        return QStringLiteral("Permissions required");
    case Kind::capturing:
        return QStringLiteral("Capturing");
    case Kind::recognizing:
        return QStringLiteral("Reading text");
    case Kind::skippedDuplicate:
        return QStringLiteral("Skipped duplicate");
    case Kind::skippedPrivate:
        return QStringLiteral("Skipped private app");
    case Kind::deferredForPower:
        return QStringLiteral("Paused on battery");
    case Kind::deferredForLockScreen:
        return QStringLiteral("Paused while locked");
    case Kind::modelRequired:
        return QStringLiteral("Transcription model required");
    case Kind::failed:
        return QStringLiteral("Needs attention");
    }
    return {};
}

} // namespace pastframe
