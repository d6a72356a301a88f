#include "storage/secret/CallDeadline.h"

namespace pastframe {

CallDeadline::CallDeadline(std::chrono::milliseconds limit, std::stop_token stop, std::function<void()> expired)
    : m_cancellable(g_cancellable_new()), m_deadline(limit, std::move(stop), std::move(expired)),
      m_cancel(m_deadline.token(), [cancellable = m_cancellable.get()] { g_cancellable_cancel(cancellable); }) {}

} // namespace pastframe
