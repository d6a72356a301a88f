#pragma once

#include <QString>
#include <mutex>
#include <optional>

namespace pastframe {

// A browser address that became known for a frame while its text is read: the frame takes it when
// it comes before the frame is built for storing; after that, the stored frame is given it.
class PendingAddress {
public:
    // Whether the frame will be stored with it.
    bool offer(const QString& url) {
        std::lock_guard lock(m_mutex);
        m_url = url;
        return !m_sealed;
    }
    // The frame is being built for storing: what was offered so far, and nothing more.
    std::optional<QString> seal() {
        std::lock_guard lock(m_mutex);
        m_sealed = true;
        return m_url;
    }

private:
    std::mutex m_mutex;
    std::optional<QString> m_url;
    bool m_sealed = false;
};

} // namespace pastframe
