#pragma once

#include <QString>

namespace pastframe {

// The reporting client's numeric span statuses.
enum class SpanStatus { unset = 0, ok = 1, internalError = 10 };

inline QString spanStatusName(SpanStatus status) {
    switch (status) {
    case SpanStatus::ok:
        return QStringLiteral("ok");
    case SpanStatus::internalError:
        return QStringLiteral("internal_error");
    case SpanStatus::unset:
        break;
    }
    return QStringLiteral("unset");
}

} // namespace pastframe
