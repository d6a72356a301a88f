#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// Thrown by work that stops because a newer request or a shut-down cancelled it. Callers end such
// work silently; the diagnostics layer reports it with the reason "cancelled".
class CancellationError : public Error {
public:
    QString domain() const override { return QStringLiteral("Pastframe.CancellationError"); }
    int code() const override { return 0; }
    QString description() const override { return QStringLiteral("The operation was cancelled."); }
};

} // namespace pastframe
