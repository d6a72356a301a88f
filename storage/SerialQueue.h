#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace pastframe {

// One worker thread that runs submitted work in submission order. `sync` waits for the result
// (or rethrows the error) of its work; `async` returns at once. The destructor runs the work
// already submitted and then stops the thread.
class SerialQueue {
public:
    SerialQueue() : m_thread([this] { run(); }) {}
    ~SerialQueue() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_wake.notify_one();
    }

    template <typename Work> auto sync(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        if (std::this_thread::get_id() == m_thread.get_id())
            return work(); // already on the queue: waiting for ourselves would never end
        std::packaged_task<Result()> task(std::forward<Work>(work));
        std::future<Result> result = task.get_future();
        async([&task] { task(); });
        return result.get();
    }

    // Waits until everything submitted before this call has run.
    void drain() {
        sync([] {});
    }

    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
                if (m_work.empty())
                    return;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            try {
                work();
            } catch (...) {
                // async work reports its own failures; one must not stop the queue
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread; // last: starts after the members it uses
};

} // namespace pastframe
