#pragma once

#include "speech/SpeechEngine.h"
#include "speech/SpeechEngineError.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>

namespace pastframe::testing {

// A loaded model that answers with scripted results and records what it was asked.
class FakeLoadedModel final : public LoadedSpeechModel {
public:
    explicit FakeLoadedModel(QString file) : file(std::move(file)) {}

    const QString file;
    std::function<std::vector<SpeechTranscriptionResult>(const std::vector<float>&)> answer = [](auto&) {
        return std::vector<SpeechTranscriptionResult>{{QStringLiteral("hello"), 0.1f, QStringLiteral("en")}};
    };
    // Runs inside the engine call, between entering and leaving.
    std::function<void()> whileTranscribing;

    std::vector<SpeechTranscriptionResult> transcribe(const std::vector<float>& samples,
                                                      const SpeechDecodingOptions& options) override {
        const int now = ++m_active;
        int seen = maxConcurrent.load();
        while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard lock(m_mutex);
            seenOptions.push_back(options);
            seenSamples.push_back(samples);
        }
        ++entered;
        if (whileTranscribing)
            whileTranscribing();
        --m_active;
        return answer(samples);
    }
    void cancel() override { cancelled = true; }

    std::vector<SpeechDecodingOptions> options() const {
        std::lock_guard lock(m_mutex);
        return seenOptions;
    }
    std::vector<std::vector<float>> samples() const {
        std::lock_guard lock(m_mutex);
        return seenSamples;
    }

    std::atomic<int> maxConcurrent{0};
    std::atomic<int> entered{0};
    std::atomic<bool> cancelled{false};

private:
    mutable std::mutex m_mutex;
    std::vector<SpeechDecodingOptions> seenOptions;
    std::vector<std::vector<float>> seenSamples;
    std::atomic<int> m_active{0};
};

// An engine whose loads finish when the test says so (or at once), failing for chosen files.
class FakeSpeechEngine final : public SpeechEngine {
public:
    // When set, load number n (from 0) waits for release(n).
    std::atomic<bool> holdLoads{false};
    std::set<QString> failingFiles;
    std::function<void(FakeLoadedModel&)> configure;

    std::shared_ptr<LoadedSpeechModel> load(const QString& modelFilePath, std::stop_token stop) override {
        // Registered before the lock is taken: a stop already requested runs it at once.
        auto wake = std::make_shared<std::stop_callback<std::function<void()>>>(stop, [this] {
            { std::lock_guard lock(m_mutex); }
            m_changed.notify_all();
        });
        int index = 0;
        {
            std::unique_lock lock(m_mutex);
            index = static_cast<int>(m_files.size());
            m_files << modelFilePath;
            m_stops.push_back(stop);
            m_wakes.push_back(wake);
            m_changed.notify_all();
            if (holdLoads)
                m_changed.wait(lock, [&] { return m_released.count(index) > 0; });
            if (failingFiles.count(modelFilePath)) {
                ++m_ended;
                m_changed.notify_all();
                throw SpeechEngineError(SpeechEngineError::Code::invalidModelFile, QStringLiteral("scripted failure"));
            }
        }
        auto model = std::make_shared<FakeLoadedModel>(modelFilePath);
        if (configure)
            configure(*model);
        {
            std::lock_guard lock(m_mutex);
            m_models[index] = model;
            ++m_finished;
            ++m_ended;
            m_changed.notify_all();
        }
        return model;
    }

    void release(int index) {
        std::lock_guard lock(m_mutex);
        m_released.insert(index);
        m_changed.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < 1000; ++i)
            m_released.insert(i);
        m_changed.notify_all();
    }
    // Waits (bounded) until `count` loads have started.
    bool waitForLoadsStarted(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_files.size() >= count; });
    }
    bool waitForLoadsFinished(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_finished >= count; });
    }
    // Loads that returned or failed.
    bool waitForLoadsEnded(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ended >= count; });
    }
    QStringList files() const {
        std::lock_guard lock(m_mutex);
        return m_files;
    }
    // Waits (bounded) until load number `index` has been asked to stop.
    bool waitForStopRequested(int index) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return int(m_stops.size()) > index && m_stops.at(index).stop_requested(); });
    }
    int endedLoads() const {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    bool stopRequested(int index) const {
        std::lock_guard lock(m_mutex);
        return m_stops.at(index).stop_requested();
    }
    // The model that load number `index` (in the order loads entered the engine) produced.
    std::shared_ptr<FakeLoadedModel> modelOfLoad(int index) const {
        std::lock_guard lock(m_mutex);
        auto it = m_models.find(index);
        return it == m_models.end() ? nullptr : it->second;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_files;
    std::vector<std::stop_token> m_stops;
    std::vector<std::shared_ptr<std::stop_callback<std::function<void()>>>> m_wakes;
    std::set<int> m_released;
    std::map<int, std::shared_ptr<FakeLoadedModel>> m_models;
    int m_finished = 0;
    int m_ended = 0;
};

} // namespace pastframe::testing
