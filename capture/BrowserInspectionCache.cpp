#include "capture/BrowserInspectionCache.h"

#include <algorithm>

namespace pastframe {

namespace {

// The same window showing the same title, its process judged the same: the inspection still holds.
// Geometry is left out: a window moved or resized still shows the same page. A process's judgement
// changes as it is learnt (GNOME Web opens its history only as it starts), and the inspection
// answers for the judgement it was given.
bool sameWindow(const BrowserWindow& a, const BrowserWindow& b) {
    return a.windowID == b.windowID && a.processID == b.processID && a.title == b.title &&
           a.bundleIdentifier == b.bundleIdentifier && a.alwaysPrivate == b.alwaysPrivate;
}

} // namespace

BrowserInspectionCache::BrowserInspectionCache(std::unique_ptr<BrowserURLExtractor> extractor, Options options,
                                               const Clock& clock)
    : m_extractor(std::move(extractor)), m_options(options), m_clock(clock), m_worker([this] { run(); }) {}

BrowserInspectionCache::~BrowserInspectionCache() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    m_worker.join();
}

std::optional<BrowserInspection> BrowserInspectionCache::inspection(const BrowserWindow& window) {
    std::unique_lock lock(m_mutex);
    const auto until = std::chrono::steady_clock::now() + m_options.waitLimit;
    Entry& entry = use(window);
    const BrowserWindow key = entry.window;
    if (isFresh(entry)) {
        BrowserInspection known = answer(entry).value_or(BrowserInspection{});
        known.url = currentAddress(lock, key);
        return known;
    }
    entry.queued = true;
    const bool finished = awaitInFront(lock, key, until);
    const Entry* current = find(key);
    if (!current || !answer(*current))
        return std::nullopt;
    BrowserInspection known = *answer(*current);
    // What an earlier inspection gave is kept for the private state, never for the address.
    if (!finished)
        known.url = std::nullopt;
    return known;
}

bool BrowserInspectionCache::stillShows(const BrowserWindow& window, const QString& url) {
    const AddressRecheck check = m_extractor->recheckAddress(window, m_options.waitLimit);
    return check.outcome == AddressRecheck::Outcome::unchanged && check.url == url;
}

std::optional<QString> BrowserInspectionCache::recheckedAddress(const BrowserWindow& window) {
    {
        std::lock_guard lock(m_mutex);
        // What the extractor remembers of the window was read under this title only once a look
        // under it has finished: until then it is the page before's.
        const Entry* entry = find(window);
        if (!entry || !entry->result)
            return std::nullopt;
    }
    const AddressRecheck check = m_extractor->recheckAddress(window, m_options.waitLimit);
    return check.outcome == AddressRecheck::Outcome::unchanged ? check.url : std::nullopt;
}

std::optional<QString> BrowserInspectionCache::currentAddress(std::unique_lock<std::mutex>& lock,
                                                              const BrowserWindow& key) {
    const auto until = std::chrono::steady_clock::now() + m_options.waitLimit;
    lock.unlock();
    const AddressRecheck check = m_extractor->recheckAddress(key, m_options.waitLimit);
    lock.lock();
    switch (check.outcome) {
    case AddressRecheck::Outcome::unchanged:
        return check.url;
    case AddressRecheck::Outcome::unanswered:
        return std::nullopt;
    case AddressRecheck::Outcome::changed:
        break;
    }
    Entry* entry = find(key);
    if (!entry)
        return std::nullopt;
    entry->addressQueued = true;
    if (!awaitInFront(lock, key, until))
        return std::nullopt;
    const Entry* current = find(key);
    return current && current->result ? current->result->url : std::nullopt;
}

bool BrowserInspectionCache::awaitInFront(std::unique_lock<std::mutex>& lock, const BrowserWindow& key,
                                          std::chrono::steady_clock::time_point until) {
    Entry* entry = find(key);
    if (!entry)
        return false;
    const uint64_t looksBefore = entry->looks;
    // The window in front goes first. Questions about titles that are gone (a page retitling itself
    // faster than it is inspected) are dropped rather than answered late.
    bool waitsInQueue = false;
    std::erase_if(m_queue, [&](const BrowserWindow& waiting) {
        const bool isThisWindow = sameWindow(waiting, key);
        waitsInQueue = waitsInQueue || isThisWindow;
        return isThisWindow || !find(waiting);
    });
    // Already being looked at, for all that is wanted: nothing to queue.
    const bool covered = m_running && sameWindow(*m_running, key) && (m_runningInspection || !entry->queued);
    if (waitsInQueue || !covered) {
        m_queue.push_front(key);
        m_changed.notify_all();
    }
    m_changed.wait_until(lock, until, [&] {
        const Entry* current = find(key);
        return m_stopping || !current || (!current->queued && !current->addressQueued);
    });
    const Entry* current = find(key);
    return current && current->looks > looksBefore && !current->queued && !current->addressQueued;
}

bool BrowserInspectionCache::isWaiting(const BrowserWindow& window) const {
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [&](const BrowserWindow& waiting) { return sameWindow(waiting, window); });
}

std::optional<bool> BrowserInspectionCache::knownPrivateState(const BrowserWindow& window) {
    std::lock_guard lock(m_mutex);
    Entry& entry = use(window);
    ask(entry);
    const std::optional<BrowserInspection> known = answer(entry);
    return known ? known->isPrivate : std::nullopt;
}

size_t BrowserInspectionCache::awaitInspections(const std::vector<BrowserWindow>& windows,
                                                std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    std::vector<BrowserWindow> keys;
    for (const BrowserWindow& window : windows) {
        Entry& entry = use(window);
        ask(entry);
        keys.push_back(entry.window);
    }
    // A window forgotten meanwhile (a new title, too many windows) is asked about afresh next time.
    const auto waitedFor = [&] {
        return size_t(std::count_if(keys.begin(), keys.end(), [&](const BrowserWindow& key) {
            const Entry* entry = find(key);
            return entry && (!entry->result || entry->queued);
        }));
    };
    m_changed.wait_for(lock, limit, [&] { return m_stopping || waitedFor() == 0; });
    return waitedFor();
}

void BrowserInspectionCache::ask(Entry& entry) {
    if (isFresh(entry) || entry.queued)
        return;
    entry.queued = true;
    // A window waiting for its address alone is in the queue already.
    if (!isWaiting(entry.window))
        m_queue.push_back(entry.window);
    m_changed.notify_all();
}

BrowserInspectionCache::Entry& BrowserInspectionCache::use(const BrowserWindow& window) {
    Entry* entry = find(window);
    if (!entry)
        entry = &insert(window);
    entry->lastUse = ++m_uses;
    return *entry;
}

bool BrowserInspectionCache::isFresh(const Entry& entry) const {
    return entry.result && !isStale(entry);
}

std::optional<BrowserInspection> BrowserInspectionCache::answer(const Entry& entry) {
    if (!entry.earlierPrivate)
        return entry.result;
    BrowserInspection inspection = entry.result.value_or(BrowserInspection{});
    if (!inspection.isPrivate) {
        inspection.isPrivate = entry.earlierPrivate;
        inspection.gap = BrowserInspectionGap::none;
    }
    return inspection;
}

void BrowserInspectionCache::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        const BrowserWindow window = m_queue.front();
        m_queue.pop_front();
        // Forgotten meanwhile (a new title, too many windows): nobody waits for the answer.
        const Entry* wanted = find(window);
        if (!wanted || (!wanted->queued && !wanted->addressQueued))
            continue;
        // An inspection reads the address too.
        const bool addressOnly = !wanted->queued;
        m_running = window;
        m_runningInspection = !addressOnly;
        lock.unlock();
        std::optional<BrowserInspection> result;
        std::optional<QString> address;
        if (addressOnly)
            address = m_extractor->inspectAddress(window);
        else
            result = m_extractor->inspect(window);
        lock.lock();
        m_running.reset();
        if (Entry* entry = find(window)) {
            if (addressOnly) {
                if (entry->result)
                    entry->result->url = address;
            } else {
                entry->result = result;
                entry->finishedAt = m_clock.now();
                entry->queued = false;
            }
            entry->addressQueued = false;
            ++entry->looks;
        }
        m_changed.notify_all();
    }
}

BrowserInspectionCache::Entry* BrowserInspectionCache::find(const BrowserWindow& window) {
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return sameWindow(e.window, window); });
    return found == m_entries.end() ? nullptr : &*found;
}

BrowserInspectionCache::Entry& BrowserInspectionCache::insert(const BrowserWindow& window) {
    // A new title replaces what was known of the window under its old one, but for its private state.
    std::optional<bool> earlierPrivate;
    for (const Entry& e : m_entries)
        if (e.window.windowID == window.windowID && e.window.processID == window.processID) {
            if (const std::optional<BrowserInspection> known = answer(e); known && known->isPrivate)
                earlierPrivate = known->isPrivate;
        }
    std::erase_if(m_entries, [&](const Entry& e) { return e.window.windowID == window.windowID; });
    while (m_entries.size() >= std::max<size_t>(1, m_options.capacity)) {
        const auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        m_entries.erase(oldest);
    }
    m_entries.push_back(Entry{window, std::nullopt, earlierPrivate, {}, false, false, 0, 0});
    return m_entries.back();
}

bool BrowserInspectionCache::isStale(const Entry& entry) const {
    return !entry.result->isPrivate && m_clock.now() - entry.finishedAt >= m_options.unknownRetry;
}

} // namespace pastframe
