#include "storage/secret/SecretServiceHandover.h"

#include <algorithm>

namespace pastframe {

void SecretServiceHandover::ownerChanged(const QString& oldOwner, const QString& newOwner) {
    std::lock_guard lock(m_mutex);
    if (m_owner && *m_owner != oldOwner)
        return;
    m_owner = newOwner;
    if (newOwner.isEmpty())
        m_lostAt = m_clock.elapsed();
    else
        m_lostAt.reset();
}

std::chrono::nanoseconds SecretServiceHandover::remaining() const {
    std::lock_guard lock(m_mutex);
    if (!m_lostAt)
        return std::chrono::nanoseconds::zero();
    return std::max(std::chrono::nanoseconds::zero(), *m_lostAt + kGrace - m_clock.elapsed());
}

} // namespace pastframe
