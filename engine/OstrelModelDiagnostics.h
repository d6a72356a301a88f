#pragma once

// TEMPORARY until the diagnostics layer lands on main: the calls the engine makes, doing nothing.
#if __has_include("engine/diagnostics/RemoteDiagnostics.h")
#include "engine/diagnostics/RemoteDiagnostics.h"
#else
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <exception>
#include <optional>
namespace pastframe {
class Transaction;
class RemoteDiagnostics {
public:
    enum class Operation {
        storageOpen,
        storageLoad,
        storageSaveAudio,
        storageClearHistory,
        storageShutdown,
        storageUsage,
        storageRetention,
        captureWarmUp,
        captureFrame,
        audioStart
    };
    enum class Level { fatal, error, warning, info, debug, none };
    static void captureFailure(const std::exception&, Operation, const std::optional<QString>& = std::nullopt,
                               const QVariantMap& = {}, const QMap<QString, QString>& = {}, Level = Level::error) {}
    static void recordBreadcrumb(Operation, const QString&, const QString&, Level = Level::info,
                                 const QVariantMap& = {}) {}
};
} // namespace pastframe
#endif
