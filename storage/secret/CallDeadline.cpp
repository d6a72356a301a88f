#include "storage/secret/CallDeadline.h"

#include "engine/base/AppLogger.h"

namespace pastframe {

CallDeadline::CallDeadline(std::chrono::milliseconds limit, std::stop_token stop)
    : m_cancellable(g_cancellable_new()),
      m_withdraw(stop, [cancellable = m_cancellable.get()] { g_cancellable_cancel(cancellable); }),
      m_timer([this, limit](std::stop_token ended) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // Wakes early only when the deadline goes (the calls ended in time).
          if (wake.wait_for(lock, ended, limit, [] { return false; }); ended.stop_requested())
              return;
          qCWarning(AppLogger::storage(), "The keyring did not answer within %lld ms; the call is given up",
                    qint64(limit.count()));
          g_cancellable_cancel(m_cancellable.get());
      }) {}

CallDeadline::~CallDeadline() {
    m_timer.request_stop();
    m_timer.join();
}

} // namespace pastframe
