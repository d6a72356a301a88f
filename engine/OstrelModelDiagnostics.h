#pragma once

// The diagnostics layer as the engine uses it: breadcrumbs, failure reports and traces whose
// transaction spans work that continues on other threads.
#include "engine/base/Error.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include <QFuture>
#include <QPromise>
#include <memory>

namespace pastframe {

// Reports a caught failure; an exception of no standard type has nothing to report. Without a
// reason the report gives the one RemoteDiagnostics::reason finds for the error.
inline void captureFailure(std::exception_ptr error, RemoteDiagnostics::Operation operation,
                           const std::optional<QString>& reason = std::nullopt) {
    withException(
        error, [&](const std::exception& caught) { RemoteDiagnostics::captureFailure(caught, operation, reason); },
        [] {});
}

// A trace transaction around asynchronous engine work: open it on the GUI thread, hand
// transaction() to the worker jobs for their spans and data, finish it once. Dropping it
// unfinished ends the trace as an internal error.
class AsyncTrace {
public:
    enum class Result { succeeded, failed };

    AsyncTrace(const QString& name, const QString& operation) : m_promise(std::make_shared<QPromise<void>>()) {
        m_promise->start();
        Transaction* transaction = nullptr;
        m_future = RemoteDiagnostics::traceTransactionAsync(name, operation, [&](Transaction* opened) {
            transaction = opened;
            return m_promise->future();
        });
        m_transaction = transaction;
    }
    AsyncTrace(const AsyncTrace&) = delete;
    AsyncTrace& operator=(const AsyncTrace&) = delete;
    ~AsyncTrace() { finish(Result::failed); }

    Transaction* transaction() const { return m_transaction; }
    void setData(const QString& key, const QVariant& value) {
        if (m_transaction)
            m_transaction->setData(key, value);
    }
    void finish(Result result) {
        if (m_finished)
            return;
        m_finished = true;
        if (result == Result::failed)
            m_promise->setException(std::make_exception_ptr(std::runtime_error("traced work failed")));
        m_promise->finish();
    }

private:
    std::shared_ptr<QPromise<void>> m_promise;
    QFuture<void> m_future;
    Transaction* m_transaction = nullptr;
    bool m_finished = false;
};

} // namespace pastframe
