#include "capture/AudioWorkQueue.h"

#include <pthread.h>

namespace pastframe {

AudioWorkQueue::AudioWorkQueue(std::string name) : m_name(std::move(name)) {
    m_thread = std::thread([this] { run(); });
}

AudioWorkQueue::~AudioWorkQueue() {
    finish();
}

void AudioWorkQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing)
            return;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void AudioWorkQueue::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool AudioWorkQueue::isCurrentThread() const {
    return m_thread.get_id() == std::this_thread::get_id();
}

void AudioWorkQueue::run() {
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_finishing || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

} // namespace pastframe
