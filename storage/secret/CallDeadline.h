#pragma once

#include "storage/StopDeadline.h"
#include "storage/secret/GLibHandles.h"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <stop_token>

namespace pastframe {

// A GCancellable that cancels itself once `limit` has passed, or as soon as `stop` is requested:
// handed to every blocking call to the keyring, it bounds how long the caller waits for a keyring
// that does not answer (stopped, hung), where each D-Bus call alone would wait 25 s, and several
// of them one after another minutes. `expired` runs (on the timer's thread) when the limit stopped
// the call. Ends its timer when it goes.
class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit, std::stop_token stop = {},
                          std::function<void()> expired = {});
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }

private:
    glib::ObjectPtr<GCancellable> m_cancellable;
    StopDeadline m_deadline;
    // Goes first: nothing cancels once the call has returned.
    std::stop_callback<std::function<void()>> m_cancel;
};

} // namespace pastframe
