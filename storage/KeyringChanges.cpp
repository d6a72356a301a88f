#include "storage/KeyringChanges.h"

namespace pastframe {

KeyringChanges::KeyringChanges() : m_listeners(std::make_shared<Listeners>()) {}

KeyringChanges::Subscription KeyringChanges::subscribe(std::function<void()> listener) {
    std::lock_guard lock(m_listeners->mutex);
    const uint64_t id = m_listeners->nextID++;
    m_listeners->byID.emplace(id, std::move(listener));
    return Subscription(m_listeners, id);
}

void KeyringChanges::tell() {
    // Called under the lock, so that a subscription ending meanwhile waits for the call to return.
    std::lock_guard lock(m_listeners->mutex);
    for (const auto& [id, listener] : m_listeners->byID)
        listener();
}

KeyringChanges::Subscription::Subscription(std::shared_ptr<Listeners> listeners, uint64_t id)
    : m_listeners(std::move(listeners)), m_id(id) {}

KeyringChanges::Subscription& KeyringChanges::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        end();
        m_listeners = std::move(other.m_listeners);
        m_id = other.m_id;
    }
    return *this;
}

KeyringChanges::Subscription::~Subscription() {
    end();
}

void KeyringChanges::Subscription::end() {
    if (!m_listeners)
        return;
    std::lock_guard lock(m_listeners->mutex);
    m_listeners->byID.erase(m_id);
    m_listeners.reset();
}

} // namespace pastframe
