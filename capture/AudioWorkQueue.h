#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pastframe {

// A serial queue: one worker thread runs the posted tasks one at a time, in posting order.
// Each audio capturer converts and buffers its audio on one, so no lock is held while a chunk
// is delivered. finish() runs what is still queued and joins the thread; it must not be called
// from a task of the same queue.
class AudioWorkQueue {
public:
    explicit AudioWorkQueue(std::string name);
    ~AudioWorkQueue();

    AudioWorkQueue(const AudioWorkQueue&) = delete;
    AudioWorkQueue& operator=(const AudioWorkQueue&) = delete;

    // Queues a task; ignored once finish() has begun.
    void post(std::function<void()> task);
    // Runs every task queued so far, then ends the worker. Later calls return at once.
    void finish();
    bool isCurrentThread() const;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_finishing = false;
    std::string m_name;
    std::thread m_thread;
};

} // namespace pastframe
