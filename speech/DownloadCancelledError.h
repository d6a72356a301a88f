#pragma once

#include "engine/diagnostics/CancellationError.h"

namespace pastframe {

// The download was stopped by its owner.
class DownloadCancelledError : public CancellationError {
public:
    QString domain() const override { return QStringLiteral("Pastframe.DownloadCancelledError"); }
    int code() const override { return 0; }
    QString description() const override { return QStringLiteral("The download was cancelled."); }
};

} // namespace pastframe
