#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace pastframe {

// Tells whoever keeps items in the keyring that it may have changed under them: a keyring or an
// item made, changed or deleted, by the user, by another program, or by a question the keyring
// asked. Thread-safe: a listener is called on the thread that tells, never after its subscription
// has gone; it must not subscribe, nor end a subscription, while it is called.
class KeyringChanges {
    struct Listeners;

public:
    // Listens while it lives; its destruction waits for a call in progress.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

    private:
        friend class KeyringChanges;
        Subscription(std::shared_ptr<Listeners> listeners, uint64_t id);
        void end();

        std::shared_ptr<Listeners> m_listeners;
        uint64_t m_id = 0;
    };

    KeyringChanges();

    [[nodiscard]] Subscription subscribe(std::function<void()> listener);
    void tell();

private:
    struct Listeners {
        std::mutex mutex;
        uint64_t nextID = 1;
        std::map<uint64_t, std::function<void()>> byID;
    };
    std::shared_ptr<Listeners> m_listeners;
};

} // namespace pastframe
