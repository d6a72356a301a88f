#include "storage/BackgroundPageCheck.h"

#include "engine/StoreOpening.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"

#include <QElapsedTimer>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pastframe {

namespace {

// The disk gives this thread what nobody else asks for (ioprio_set, "idle" class), and the CPU
// what is left over: recording and the interface come first.
void yieldToEverythingElse() {
    constexpr int kWhoThread = 1; // IOPRIO_WHO_PROCESS, which names a thread by its id
    constexpr int kClassIdle = 3;
    constexpr int kClassShift = 13;
    const pid_t thread = pid_t(::syscall(SYS_gettid));
    ::syscall(SYS_ioprio_set, kWhoThread, thread, kClassIdle << kClassShift);
    ::setpriority(PRIO_PROCESS, id_t(thread), 19);
}

} // namespace

BackgroundPageCheck::BackgroundPageCheck(QString path, const QByteArray& rawKey, uint32_t lastPage,
                                         FailureHandler failed)
    : m_path(std::move(path)), m_rawKey(rawKey.constData(), rawKey.size()), m_failed(std::move(failed)),
      m_thread([this, lastPage](std::stop_token stop) { run(stop, lastPage); }) {}

BackgroundPageCheck::~BackgroundPageCheck() {
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
    OPENSSL_cleanse(m_rawKey.data(), size_t(m_rawKey.size()));
}

bool BackgroundPageCheck::stillFails(uint32_t page) const {
    try {
        return !DatabasePageCheck(m_path, m_rawKey).pagePasses(page);
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(), "Could not read a page of the history again: %s",
                  qUtf8Printable(describeError(error)));
        return false;
    }
}

void BackgroundPageCheck::run(std::stop_token stop, uint32_t lastPage) {
    yieldToEverythingElse();
    QElapsedTimer timer;
    timer.start();
    try {
        DatabasePageCheck check(m_path, m_rawKey);
        DatabasePageCheck::Control control;
        control.isCancelled = [&stop] { return stop.stop_requested(); };
        const std::optional<DatabasePageCheck::Failure> failure = check.run(control, lastPage);
        if (failure) {
            m_failed(*failure);
        } else {
            qCInfo(AppLogger::storage(), "Checked every page of the local history in the background (%lld MB, %.0f s)",
                   qint64(lastPage) * DatabasePageCheck::kPageSize / (1024 * 1024), timer.elapsed() / 1000.0);
        }
    } catch (const StoreOpening::Cancelled&) {
        // The store is closing; the next opening checks again.
    } catch (const std::exception& error) {
        qCWarning(AppLogger::storage(), "The background check of the local history stopped: %s",
                  qUtf8Printable(describeError(error)));
    }
    m_ended = true;
}

} // namespace pastframe
