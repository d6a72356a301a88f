#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <utility>

namespace pastframe::testing {

// Callbacks a test posts to the event loop, bound to the test's own lifetime. Declare it after
// the locals its callbacks use: when it ends, whatever it still holds is dropped unrun. A callback
// posted without such a context outlives the test when nothing spins the loop before the test
// returns, and then runs in whichever test comes next, writing into a stack frame that is gone.
class TestCallbacks {
public:
    // Runs `callback` the next time the event loop runs, unless this object has ended first.
    template <typename Callback> void post(Callback&& callback) {
        QMetaObject::invokeMethod(&m_context, std::forward<Callback>(callback), Qt::QueuedConnection);
    }

    // Runs `callback` once `delay` has passed on a running event loop, unless this object has ended first.
    template <typename Callback> void after(std::chrono::milliseconds delay, Callback&& callback) {
        QTimer::singleShot(delay, &m_context, std::forward<Callback>(callback));
    }

    // The context to give a connection whose lambda uses the test's locals.
    QObject* context() { return &m_context; }

private:
    QObject m_context;
};

// Registers a check that runs as each test ends: a callback still queued on the application or
// the main thread (a QTimer::singleShot(0, ...) or an invokeMethod posted with no context of the
// test's own) is dropped unrun and fails the test that left it, where it would have run in the next
// test. Called by every test main.
void installStrayCallbackCheck();

} // namespace pastframe::testing
