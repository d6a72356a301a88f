#pragma once

#include "capture/BrowserURLExtractor.h"
#include "capture/KnownPrivateWindows.h"
#include "engine/base/Clock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pastframe {

// Keeps the inspection of browser windows off the caller's thread. Each window is inspected once
// per title, on a thread of its own; the caller waits a short while for a fresh inspection and
// otherwise gets "not known yet", and asks again at its next tick.
//
// A window is private or not for as long as it exists (browsers decide it when they open the
// window), so what was learnt under an earlier title still holds while the new title is inspected:
// a page that retitles itself all the time (an unread count, a clock) is not left out for it.
//
// The address is another matter: the user goes from page to page under one title as often as not.
// It is never taken from what an earlier question learnt: every answer's address was read for that
// answer, by a recheck of where the window's inspection found it (a couple of calls on the caller's
// thread) or by a new look for it when something changed, on the inspection thread, waited for as
// long as an inspection. Until it is known again the answer has no address.
//
// The window in front is inspected first; windows asked about only for their private state (those
// behind it, on the screenshot) wait their turn behind it.
class BrowserInspectionCache final : public KnownPrivateWindows {
public:
    struct Options {
        // How long a caller waits for the browser: for an inspection it started, or for the address
        // read again. With the X11 reads around it, a capture tick spends at most about 30 ms on the
        // browser in front.
        std::chrono::milliseconds waitLimit{25};
        // How soon an inspection that left the private state unknown is tried again.
        std::chrono::milliseconds unknownRetry{10000};
        // Windows remembered at once.
        size_t capacity = 16;
    };

    BrowserInspectionCache(std::unique_ptr<BrowserURLExtractor> extractor, Options options,
                           const Clock& clock = SystemClock::shared());
    // Waits for an inspection that is running (bounded by the extractor's own time limit).
    ~BrowserInspectionCache() override;
    BrowserInspectionCache(const BrowserInspectionCache&) = delete;
    BrowserInspectionCache& operator=(const BrowserInspectionCache&) = delete;

    // The window's inspection, or nullopt when nothing is known of the window yet. While the
    // window's current title is being inspected, what an earlier title gave for its private state.
    // An unknown result that is being tried again is given while the new try runs. The address is
    // the one the window shows now, or none when that is not known within the wait.
    std::optional<BrowserInspection> inspection(const BrowserWindow& window);

    // Whether the window still shows `url`, read again now (within the wait limit): for an address
    // that was read before a screenshot, which the user may have left meanwhile.
    bool stillShows(const BrowserWindow& window, const QString& url);
    // The window's address read again now (within the wait limit) where a look under its current
    // title found it, or none: no look under this title has finished, the window shows something
    // else by now, or the browser did not answer. Never asks for a new look. For a screenshot whose
    // window's address was not known before it: what a look under the title found then and still
    // finds after it was on the screen in between.
    std::optional<QString> recheckedAddress(const BrowserWindow& window);

    // The window's private state as known now, under its current title or an earlier one; never
    // waits. A window not inspected yet (or whose unknown answer is due again) is queued behind the
    // window in front.
    std::optional<bool> knownPrivateState(const BrowserWindow& window) override;
    // Queued as knownPrivateState queues them, behind the window in front.
    size_t awaitInspections(const std::vector<BrowserWindow>& windows, std::chrono::milliseconds limit) override;

private:
    struct Entry {
        BrowserWindow window;
        std::optional<BrowserInspection> result;
        std::optional<bool> earlierPrivate; // learnt under an earlier title of the same window
        Date finishedAt;
        bool queued = false;        // for an inspection, or being inspected
        bool addressQueued = false; // for the address alone, or being looked for
        uint64_t looks = 0;         // inspections and address looks finished
        uint64_t lastUse = 0;
    };

    void run();
    // Moves the window to the front of the queue (it is the window in front), waits until what it
    // was queued for has finished or `until` has passed, and tells whether it finished.
    bool awaitInFront(std::unique_lock<std::mutex>& lock, const BrowserWindow& key,
                      std::chrono::steady_clock::time_point until);
    bool isWaiting(const BrowserWindow& window) const;
    // The address of a window whose inspection is known: rechecked, else looked for anew.
    std::optional<QString> currentAddress(std::unique_lock<std::mutex>& lock, const BrowserWindow& key);
    Entry* find(const BrowserWindow& window);
    Entry& insert(const BrowserWindow& window);
    // The window's entry, made when there is none, marked as just used.
    Entry& use(const BrowserWindow& window);
    // Queues the window's inspection when nothing fresh is known and none is on its way.
    void ask(Entry& entry);
    bool isFresh(const Entry& entry) const;
    static std::optional<BrowserInspection> answer(const Entry& entry);
    bool isStale(const Entry& entry) const;

    std::unique_ptr<BrowserURLExtractor> m_extractor;
    Options m_options;
    const Clock& m_clock;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_entries;
    std::deque<BrowserWindow> m_queue;
    std::optional<BrowserWindow> m_running; // what the thread is looking at now
    bool m_runningInspection = false;       // an inspection, not the address alone
    uint64_t m_uses = 0;
    bool m_stopping = false;
    std::thread m_worker; // last: it starts once everything above is in place
};

} // namespace pastframe
