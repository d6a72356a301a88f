#include "storage/StopDeadline.h"

#include <condition_variable>
#include <mutex>

namespace pastframe {

StopDeadline::StopDeadline(std::chrono::milliseconds limit, std::stop_token also, std::function<void()> expired)
    : m_also(std::move(also), [this] { m_source.request_stop(); }),
      m_timer([this, limit, expired = std::move(expired)](std::stop_token ended) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // Wakes early only when the deadline goes (the work ended in time).
          if (wake.wait_for(lock, ended, limit, [] { return false; }); ended.stop_requested())
              return;
          // Told only when the limit, not `also`, stopped the work.
          if (m_source.request_stop() && expired)
              expired();
      }) {}

StopDeadline::~StopDeadline() {
    m_timer.request_stop();
    m_timer.join();
}

} // namespace pastframe
