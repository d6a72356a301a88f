#pragma once

#include "storage/secret/GLibHandles.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace pastframe {

// A GCancellable that cancels itself once `limit` has passed, or as soon as `stop` is requested:
// handed to every blocking call to the keyring, it bounds how long the caller waits for a keyring
// that does not answer (stopped, hung), where each D-Bus call alone would wait 25 s, and several
// of them one after another minutes. Ends its timer when it goes.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit, std::stop_token stop = {});
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }

private:
    glib::ObjectPtr<GCancellable> m_cancellable;
    std::stop_callback<std::function<void()>> m_withdraw;
    // Last member: the timer ends before what it uses goes.
    std::jthread m_timer;
};

} // namespace pastframe
