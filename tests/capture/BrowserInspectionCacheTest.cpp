#include "capture/BrowserInspectionCache.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace pastframe;
using pastframe::testing::ManualClock;

namespace {

// Answers as told, from the cache's thread; while held, it waits for the test to let it go.
class GatedExtractor final : public BrowserURLExtractor {
public:
    BrowserInspection answer;

    BrowserInspection inspect(const BrowserWindow& window) override {
        std::unique_lock lock(m_mutex);
        asked.push_back(window);
        threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_held; });
        return answer;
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
    size_t calls() {
        std::lock_guard lock(m_mutex);
        return asked.size();
    }

    std::vector<BrowserWindow> asked;
    std::vector<std::thread::id> threads;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
};

// The cache owns its extractor; the test keeps the gated one alive beyond the cache.
class Forwarding final : public BrowserURLExtractor {
public:
    explicit Forwarding(std::shared_ptr<GatedExtractor> target) : m_target(std::move(target)) {}
    BrowserInspection inspect(const BrowserWindow& window) override { return m_target->inspect(window); }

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
    extractor.answer.url = QStringLiteral("http://127.0.0.1:8377/beta.html");
    EXPECT_EQ(cache.inspection(window(1, "Beta Page - Chromium")), extractor.answer);
    EXPECT_EQ(extractor.calls(), 2u);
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
