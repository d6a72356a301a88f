#include "capture/BrowserInspectionCache.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace pastframe;
using pastframe::testing::ManualClock;

namespace {

// A browser as the cache sees it: `answer` is what an inspection finds, its address being the one
// the window shows now. A recheck is unchanged while the window still shows the address that the
// last look found. Inspections and address looks wait while held.
class GatedExtractor final : public BrowserURLExtractor {
public:
    BrowserInspection answer;
    bool unanswered = false; // the browser does not answer rechecks

    BrowserInspection inspect(const BrowserWindow& window) override {
        std::unique_lock lock(m_mutex);
        asked.push_back(window);
        threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_held; });
        m_found = answer.url;
        return answer;
    }
    std::optional<QString> inspectAddress(const BrowserWindow& window) override {
        std::unique_lock lock(m_mutex);
        ++addressLooks;
        asked.push_back(window);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_held; });
        m_found = answer.url;
        return answer.url;
    }
    AddressRecheck recheckAddress(const BrowserWindow&, std::chrono::milliseconds) override {
        std::lock_guard lock(m_mutex);
        recheckThreads.push_back(std::this_thread::get_id());
        if (unanswered)
            return {AddressRecheck::Outcome::unanswered, std::nullopt};
        if (m_found != answer.url)
            return {AddressRecheck::Outcome::changed, std::nullopt};
        return {AddressRecheck::Outcome::unchanged, m_found};
    }
    // Another page in the same window.
    void navigate(const std::optional<QString>& url) {
        std::lock_guard lock(m_mutex);
        answer.url = url;
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Waits until the extractor has been asked `count` times in all.
    bool waitForCalls(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked.size() >= count; });
    }
    // Inspections and address looks.
    size_t calls() {
        std::lock_guard lock(m_mutex);
        return asked.size();
    }
    size_t inspections() {
        std::lock_guard lock(m_mutex);
        return asked.size() - addressLooks;
    }

    std::vector<BrowserWindow> asked;
    std::vector<std::thread::id> threads;
    std::vector<std::thread::id> recheckThreads;
    size_t addressLooks = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::optional<QString> m_found;
};

// The cache owns its extractor; the test keeps the gated one alive beyond the cache.
class Forwarding final : public BrowserURLExtractor {
public:
    explicit Forwarding(std::shared_ptr<GatedExtractor> target) : m_target(std::move(target)) {}
    BrowserInspection inspect(const BrowserWindow& window) override { return m_target->inspect(window); }
    std::optional<QString> inspectAddress(const BrowserWindow& window) override {
        return m_target->inspectAddress(window);
    }
    AddressRecheck recheckAddress(const BrowserWindow& window, std::chrono::milliseconds limit) override {
        return m_target->recheckAddress(window, limit);
    }

private:
    std::shared_ptr<GatedExtractor> m_target;
};

BrowserWindow window(uint32_t id, const char* title) {
    BrowserWindow result;
    result.processID = 4242;
    result.windowID = id;
    result.bundleIdentifier = QStringLiteral("Chromium");
    result.title = QString::fromUtf8(title);
    return result;
}

// Long enough for a free thread to answer; the test never waits it out when the answer comes.
BrowserInspectionCache::Options generousWait() {
    BrowserInspectionCache::Options options;
    options.waitLimit = std::chrono::seconds(10);
    options.unknownRetry = std::chrono::seconds(10);
    return options;
}

} // namespace

TEST(BrowserInspectionCache, InspectsOffTheCallersThreadOncePerTitle) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    auto owned = std::make_unique<Forwarding>(gated);
    extractor.answer = {false, QStringLiteral("http://127.0.0.1:8377/alpha.html"), BrowserInspectionGap::none};
    ManualClock clock;
    BrowserInspectionCache cache(std::move(owned), generousWait(), clock);

    EXPECT_EQ(cache.inspection(window(1, "Alpha Page - Chromium")), extractor.answer);
    EXPECT_EQ(cache.inspection(window(1, "Alpha Page - Chromium")), extractor.answer);
    clock.advance(3600);
    EXPECT_EQ(cache.inspection(window(1, "Alpha Page - Chromium")), extractor.answer);
    ASSERT_EQ(extractor.calls(), 1u);
    EXPECT_NE(extractor.threads.front(), std::this_thread::get_id());

    // A new page gives a new title: the window is inspected again.
    extractor.navigate(QStringLiteral("http://127.0.0.1:8377/beta.html"));
    EXPECT_EQ(cache.inspection(window(1, "Beta Page - Chromium")), extractor.answer);
    EXPECT_EQ(extractor.calls(), 2u);
}

// Sites keep their title from page to page: the answer's address is read again every time, where
// the window's inspection found it, on the caller's thread (a couple of calls); when it changed, the
// address alone is looked for anew, the private state being the window's.
TEST(BrowserInspectionCache, TheAddressIsReadAgainForEveryAnswer) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    const QString alpha = QStringLiteral("http://127.0.0.1:8377/alpha.html");
    const QString beta = QStringLiteral("http://127.0.0.1:8377/beta.html");
    extractor.answer = {false, alpha, BrowserInspectionGap::none};
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), generousWait());
    EXPECT_EQ(cache.inspection(window(1, "Twin Page - Chromium")), extractor.answer);

    extractor.navigate(beta);
    EXPECT_EQ(cache.inspection(window(1, "Twin Page - Chromium")),
              (BrowserInspection{false, beta, BrowserInspectionGap::none}));
    EXPECT_EQ(extractor.inspections(), 1u) << "the private state is not looked for again";
    EXPECT_EQ(extractor.addressLooks, 1u);
    EXPECT_EQ(cache.inspection(window(1, "Twin Page - Chromium"))->url, beta);
    EXPECT_EQ(extractor.addressLooks, 1u) << "nothing changed since";
    ASSERT_FALSE(extractor.recheckThreads.empty());
    EXPECT_EQ(extractor.recheckThreads.back(), std::this_thread::get_id());

    // A page without a web address (one from disk), then one with.
    extractor.navigate(std::nullopt);
    EXPECT_EQ(cache.inspection(window(1, "Twin Page - Chromium"))->url, std::nullopt);
    extractor.navigate(alpha);
    EXPECT_EQ(cache.inspection(window(1, "Twin Page - Chromium"))->url, alpha);
    EXPECT_EQ(extractor.addressLooks, 3u);
}

// A missing address is acceptable, a wrong one is not: while the new page's address is being looked
// for, and while the browser does not answer, answers carry none.
TEST(BrowserInspectionCache, AnAddressNotKnownWithinTheWaitIsLeftOut) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    extractor.answer = {false, QStringLiteral("http://127.0.0.1:8377/alpha.html"), BrowserInspectionGap::none};
    BrowserInspectionCache::Options options;
    options.waitLimit = std::chrono::milliseconds(1);
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), options);
    const BrowserWindow twin = window(2, "Twin Page - Chromium");
    std::optional<BrowserInspection> known;
    for (int i = 0; i < 10000 && !known; ++i)
        known = cache.inspection(twin);
    ASSERT_EQ(known, extractor.answer);

    const QString beta = QStringLiteral("http://127.0.0.1:8377/beta.html");
    extractor.hold();
    extractor.navigate(beta);
    EXPECT_EQ(cache.inspection(twin), (BrowserInspection{false, std::nullopt, BrowserInspectionGap::none}));
    ASSERT_TRUE(extractor.waitForCalls(2));
    EXPECT_EQ(cache.inspection(twin), (BrowserInspection{false, std::nullopt, BrowserInspectionGap::none}));
    extractor.release();
    std::optional<QString> address;
    for (int i = 0; i < 10000 && !address; ++i)
        address = cache.inspection(twin)->url;
    EXPECT_EQ(address, beta);
    EXPECT_EQ(extractor.addressLooks, 1u) << "asked again while it ran: not started a second time";

    extractor.unanswered = true;
    EXPECT_EQ(cache.inspection(twin), (BrowserInspection{false, std::nullopt, BrowserInspectionGap::none}));
    EXPECT_EQ(extractor.calls(), 2u) << "a browser that does not answer is not walked for it";
}

// After the screenshot: does the window still show the address read before it?
TEST(BrowserInspectionCache, StillShowsReadsTheAddressAgain) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    const QString alpha = QStringLiteral("http://127.0.0.1:8377/alpha.html");
    extractor.answer = {false, alpha, BrowserInspectionGap::none};
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), generousWait());
    const BrowserWindow twin = window(3, "Twin Page - Chromium");
    ASSERT_EQ(cache.inspection(twin)->url, alpha);

    EXPECT_TRUE(cache.stillShows(twin, alpha));
    EXPECT_FALSE(cache.stillShows(twin, QStringLiteral("http://127.0.0.1:8377/beta.html")));
    extractor.navigate(QStringLiteral("http://127.0.0.1:8377/beta.html"));
    EXPECT_FALSE(cache.stillShows(twin, alpha));
    extractor.navigate(alpha);
    extractor.unanswered = true;
    EXPECT_FALSE(cache.stillShows(twin, alpha));
    EXPECT_EQ(extractor.calls(), 1u) << "only ever read again, never looked for";
}

TEST(BrowserInspectionCache, ASlowInspectionIsNotWaitedForBeyondTheLimit) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    auto owned = std::make_unique<Forwarding>(gated);
    extractor.answer = {false, std::nullopt, BrowserInspectionGap::none};
    extractor.hold();
    BrowserInspectionCache::Options options;
    options.waitLimit = std::chrono::milliseconds(1);
    BrowserInspectionCache cache(std::move(owned), options);

    EXPECT_EQ(cache.inspection(window(7, "Alpha Page - Chromium")), std::nullopt);
    ASSERT_TRUE(extractor.waitForCalls(1));
    // Asked again while it runs: still unknown, and not started a second time.
    EXPECT_EQ(cache.inspection(window(7, "Alpha Page - Chromium")), std::nullopt);
    extractor.release();
    std::optional<BrowserInspection> known;
    for (int i = 0; i < 10000 && !known; ++i)
        known = cache.inspection(window(7, "Alpha Page - Chromium"));
    EXPECT_EQ(known, extractor.answer);
    EXPECT_EQ(extractor.calls(), 1u);
}

TEST(BrowserInspectionCache, AnUnknownPrivateStateIsTriedAgainAfterAWhile) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    auto owned = std::make_unique<Forwarding>(gated);
    extractor.answer = {std::nullopt, std::nullopt, BrowserInspectionGap::accessibilityOff};
    ManualClock clock;
    BrowserInspectionCache cache(std::move(owned), generousWait(), clock);

    EXPECT_EQ(cache.inspection(window(3, "Inbox - Chromium")), extractor.answer);
    clock.advance(5);
    EXPECT_EQ(cache.inspection(window(3, "Inbox - Chromium")), extractor.answer);
    EXPECT_EQ(extractor.calls(), 1u);

    // The user switched accessibility on meanwhile.
    clock.advance(6);
    extractor.answer = {false, std::nullopt, BrowserInspectionGap::none};
    EXPECT_EQ(cache.inspection(window(3, "Inbox - Chromium")), extractor.answer);
    EXPECT_EQ(extractor.calls(), 2u);
}

// The last answer stands in for the private state while an unknown one is tried again; its address
// is of the moment it was read, and is left out.
TEST(BrowserInspectionCache, AnAnswerBeingTriedAgainGivesNoAddress) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    extractor.answer = {std::nullopt, QStringLiteral("http://127.0.0.1:8377/alpha.html"), BrowserInspectionGap::none};
    ManualClock clock;
    BrowserInspectionCache::Options options = generousWait();
    options.waitLimit = std::chrono::milliseconds(1);
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), options, clock);
    std::optional<BrowserInspection> known;
    for (int i = 0; i < 10000 && !known; ++i)
        known = cache.inspection(window(4, "Inbox - Chromium"));
    ASSERT_EQ(known, extractor.answer);

    clock.advance(11);
    extractor.hold();
    EXPECT_EQ(cache.inspection(window(4, "Inbox - Chromium")),
              (BrowserInspection{std::nullopt, std::nullopt, BrowserInspectionGap::none}));
    extractor.release();
}

TEST(BrowserInspectionCache, EndsWhileAnInspectionRuns) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    auto owned = std::make_unique<Forwarding>(gated);
    extractor.hold();
    BrowserInspectionCache::Options options;
    options.waitLimit = std::chrono::milliseconds(1);
    auto cache = std::make_unique<BrowserInspectionCache>(std::move(owned), options);
    EXPECT_EQ(cache->inspection(window(9, "Alpha")), std::nullopt);
    ASSERT_TRUE(extractor.waitForCalls(1));
    std::thread releaser([&] { extractor.release(); });
    cache.reset();
    releaser.join();
}

TEST(BrowserInspectionCache, ANewTitleKeepsTheWindowsPrivateStateButNotItsAddress) {
    for (const bool isPrivate : {false, true}) {
        auto gated = std::make_shared<GatedExtractor>();
        GatedExtractor& extractor = *gated;
        extractor.answer = {isPrivate, QStringLiteral("http://127.0.0.1/inbox"), BrowserInspectionGap::none};
        BrowserInspectionCache::Options options;
        options.waitLimit = std::chrono::milliseconds(1);
        BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), options);
        std::optional<BrowserInspection> first;
        for (int i = 0; i < 10000 && !first; ++i)
            first = cache.inspection(window(5, "(1) Inbox - Chromium"));
        ASSERT_EQ(first, extractor.answer);

        // The page retitles itself; its new inspection has not ended yet.
        extractor.hold();
        EXPECT_EQ(cache.inspection(window(5, "(2) Inbox - Chromium")),
                  (BrowserInspection{isPrivate, std::nullopt, BrowserInspectionGap::none}))
            << isPrivate;
        // Another window of the same browser learns nothing from it.
        EXPECT_EQ(cache.inspection(window(6, "(2) Inbox - Chromium")), std::nullopt) << isPrivate;
        extractor.release();
    }
}

// A process is judged anew at every question, and an inspection answers for the judgement it was
// given: GNOME Web opens its history only as it starts, and its first window may be asked about
// before, while every window of it still counts as private.
TEST(BrowserInspectionCache, AWindowWhoseProcessIsJudgedAnewIsInspectedAgain) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), generousWait());
    BrowserWindow starting = window(7, "Blank page");
    starting.bundleIdentifier = QStringLiteral("Epiphany");
    starting.alwaysPrivate = true;
    extractor.answer = {true, std::nullopt, BrowserInspectionGap::none};
    EXPECT_EQ(cache.inspection(starting), extractor.answer);

    BrowserWindow started = starting;
    started.alwaysPrivate = false;
    extractor.answer = {false, std::nullopt, BrowserInspectionGap::none};
    EXPECT_EQ(cache.inspection(started), extractor.answer);
    EXPECT_EQ(cache.knownPrivateState(started), false);
    EXPECT_EQ(extractor.inspections(), 2u);
}

TEST(BrowserInspectionCache, WindowsBehindAreAnsweredAtOnceAndInspectedAfterTheOneInFront) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    extractor.answer = {true, std::nullopt, BrowserInspectionGap::none};
    extractor.hold();
    BrowserInspectionCache::Options options;
    options.waitLimit = std::chrono::milliseconds(1);
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), options);

    // The thread is busy with a window; two windows behind are asked about, one of them twice.
    EXPECT_EQ(cache.knownPrivateState(window(1, "Busy - Chromium")), std::nullopt);
    ASSERT_TRUE(extractor.waitForCalls(1));
    EXPECT_EQ(cache.knownPrivateState(window(2, "Behind - Chromium")), std::nullopt);
    EXPECT_EQ(cache.knownPrivateState(window(3, "Further behind - Chromium")), std::nullopt);
    EXPECT_EQ(cache.knownPrivateState(window(2, "Behind - Chromium")), std::nullopt);
    // The window in front retitles itself before its turn comes: only its latest title is inspected.
    EXPECT_EQ(cache.inspection(window(4, "(1) Front - Chromium")), std::nullopt);
    EXPECT_EQ(cache.inspection(window(4, "(2) Front - Chromium")), std::nullopt);
    extractor.release();
    ASSERT_TRUE(extractor.waitForCalls(4));

    std::vector<std::pair<uint32_t, QString>> order;
    for (const BrowserWindow& asked : extractor.asked)
        order.emplace_back(asked.windowID, asked.title.value_or(QString()));
    const std::vector<std::pair<uint32_t, QString>> expected = {{1, QStringLiteral("Busy - Chromium")},
                                                                {4, QStringLiteral("(2) Front - Chromium")},
                                                                {2, QStringLiteral("Behind - Chromium")},
                                                                {3, QStringLiteral("Further behind - Chromium")}};
    EXPECT_EQ(order, expected);
    std::optional<bool> behind;
    for (int i = 0; i < 10000 && !behind; ++i) {
        behind = cache.knownPrivateState(window(3, "Further behind - Chromium"));
        std::this_thread::yield();
    }
    EXPECT_EQ(behind, true);
    EXPECT_EQ(cache.knownPrivateState(window(2, "Behind - Chromium")), true);
    EXPECT_EQ(extractor.calls(), 4u) << "a known window is not inspected again";
}

TEST(BrowserInspectionCache, AWindowBehindKeepsWhatItsFrontQuestionLearnt) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    extractor.answer = {false, QStringLiteral("http://127.0.0.1/inbox"), BrowserInspectionGap::none};
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), generousWait());
    ASSERT_EQ(cache.inspection(window(5, "(1) Inbox - Chromium")), extractor.answer);

    // Another window is now in front; this one retitles itself behind it.
    extractor.hold();
    EXPECT_EQ(cache.knownPrivateState(window(5, "(1) Inbox - Chromium")), false);
    EXPECT_EQ(cache.knownPrivateState(window(5, "(2) Inbox - Chromium")), false);
    EXPECT_EQ(cache.knownPrivateState(window(6, "(2) Inbox - Chromium")), std::nullopt);
    extractor.release();
}

// The first screenshot after a start waits for what it needs to know of the browser windows that
// show: it starts the inspections still missing, asks nothing twice, and gives up at its limit.
TEST(BrowserInspectionCache, AwaitedInspectionsRunOnceEachAndTheWaitEndsAtItsLimit) {
    auto gated = std::make_shared<GatedExtractor>();
    GatedExtractor& extractor = *gated;
    extractor.answer = {false, std::nullopt, BrowserInspectionGap::none};
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), generousWait());
    ASSERT_EQ(cache.inspection(window(1, "Known - Chromium"))->isPrivate, false);

    extractor.hold();
    const std::vector<BrowserWindow> shown = {window(1, "Known - Chromium"), window(2, "Behind - Chromium"),
                                              window(3, "Further behind - Chromium")};
    EXPECT_EQ(cache.awaitInspections(shown, std::chrono::milliseconds(20)), 2u) << "the inspection is held";
    extractor.release();
    EXPECT_EQ(cache.awaitInspections(shown, std::chrono::seconds(10)), 0u);
    for (const BrowserWindow& each : shown)
        EXPECT_EQ(cache.knownPrivateState(each), false) << each.windowID;
    EXPECT_EQ(extractor.calls(), 3u) << "each window is inspected once";
}

// An answer that leaves the private state unknown is an answer: the wait ends with it.
TEST(BrowserInspectionCache, AnUnknownAnswerEndsTheWait) {
    auto gated = std::make_shared<GatedExtractor>();
    gated->answer = {std::nullopt, std::nullopt, BrowserInspectionGap::accessibilityOff};
    BrowserInspectionCache cache(std::make_unique<Forwarding>(gated), generousWait());
    EXPECT_EQ(cache.awaitInspections({window(8, "Page - Chromium")}, std::chrono::seconds(10)), 0u);
    EXPECT_EQ(cache.knownPrivateState(window(8, "Page - Chromium")), std::nullopt);
    EXPECT_EQ(gated->calls(), 1u);
}
