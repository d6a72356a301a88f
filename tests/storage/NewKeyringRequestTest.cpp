// A new keyring is asked for on a thread of its own: the keyring's question waits for the user,
// which neither the store nor the interface may, and a program that quits withdraws it.
#include "storage/NewKeyringRequest.h"
#include "tests/storage/FakeSecretItemStore.h"

#include <condition_variable>
#include <gtest/gtest.h>

namespace pastframe::testing {
namespace {

using State = NewKeyringRequest::State;

// A keyring whose question waits until the test answers it or the question is withdrawn.
class WaitingKeyring {
public:
    explicit WaitingKeyring(FakeSecretItemStore& items) {
        items.answerNewCollection = [this](std::stop_token stop) {
            std::unique_lock lock(m_mutex);
            m_asked = true;
            m_changed.notify_all();
            std::condition_variable_any& changed = m_changed;
            changed.wait(lock, stop, [&] { return m_answer.has_value(); });
            if (stop.stop_requested())
                m_withdrawn = true;
            return m_answer.value_or(SecretStatus::userCanceled);
        };
    }
    bool waitUntilAsked() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_asked; });
    }
    void answer(int status) {
        std::lock_guard lock(m_mutex);
        m_answer = status;
        m_changed.notify_all();
    }
    bool withdrawn() {
        std::lock_guard lock(m_mutex);
        return m_withdrawn;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_asked = false;
    bool m_withdrawn = false;
    std::optional<int> m_answer;
};

class TellCount {
public:
    explicit TellCount(KeyringChanges& changes)
        : m_subscription(changes.subscribe([this] {
              std::lock_guard lock(m_mutex);
              ++m_count;
              m_told.notify_all();
          })) {}
    bool waitFor(int count) {
        std::unique_lock lock(m_mutex);
        return m_told.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_told;
    int m_count = 0;
    KeyringChanges::Subscription m_subscription;
};

TEST(NewKeyringRequest, OneQuestionAtATimeAndItsAnswerIsTold) {
    auto items = std::make_shared<FakeSecretItemStore>();
    auto changes = std::make_shared<KeyringChanges>();
    TellCount told(*changes);
    WaitingKeyring keyring(*items);
    NewKeyringRequest request(items, changes, std::chrono::minutes(10));

    EXPECT_EQ(request.ask(), State::asking);
    ASSERT_TRUE(keyring.waitUntilAsked());
    EXPECT_EQ(request.ask(), State::asking) << "a second ask while the question waits asks nothing";
    keyring.answer(SecretStatus::success);
    ASSERT_TRUE(told.waitFor(1)) << "whoever waits for a keyring hears of the answer";
    EXPECT_EQ(request.state(), State::made);
    EXPECT_EQ(items->newCollectionRequests, 1);
}

// What each answer holds back: a question turned down (or one the keyring failed) is not asked again
// before `askAgainAfter`; one whose keyring service went away before the user answered was turned
// down by nobody, so the service that answers next is asked at once.
TEST(NewKeyringRequest, OnlyAQuestionTurnedDownOrFailedHoldsTheNextOneBack) {
    struct Case {
        const char* name;
        int answer;
        State after;
        bool askedAgainAtOnce;
    };
    const Case cases[] = {
        {"turned down", SecretStatus::userCanceled, State::turnedDown, false},
        {"failed", SecretStatus::internalFailure, State::turnedDown, false},
        {"service went away", SecretStatus::serviceGone, State::notAsked, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = std::make_shared<FakeSecretItemStore>();
        items->hasCollection = false;
        auto changes = std::make_shared<KeyringChanges>();
        TellCount told(*changes);
        WaitingKeyring keyring(*items);
        NewKeyringRequest request(items, changes, std::chrono::minutes(10));
        request.ask();
        ASSERT_TRUE(keyring.waitUntilAsked());
        keyring.answer(c.answer);
        ASSERT_TRUE(told.waitFor(1)) << "the store looks again at once";
        EXPECT_EQ(request.state(), c.after);
        EXPECT_EQ(request.ask() == State::asking, c.askedAgainAtOnce);
        // The keyring's answer stands for the next question too; it ends before the request goes.
        if (c.askedAgainAtOnce) {
            EXPECT_TRUE(told.waitFor(2));
        }
        EXPECT_EQ(items->newCollectionRequests, c.askedAgainAtOnce ? 2 : 1);
    }
}

// The program quits while the keyring's question waits for the user: the question is withdrawn (its
// prompt dismissed) and the quit does not wait for the user; nothing is told after it.
TEST(NewKeyringRequest, AQuitWithdrawsTheQuestionWithoutWaitingForTheUser) {
    auto items = std::make_shared<FakeSecretItemStore>();
    auto changes = std::make_shared<KeyringChanges>();
    TellCount told(*changes);
    WaitingKeyring keyring(*items);
    {
        NewKeyringRequest request(items, changes, std::chrono::minutes(10));
        request.ask();
        ASSERT_TRUE(keyring.waitUntilAsked());
    }
    EXPECT_TRUE(keyring.withdrawn());
    // The question's thread has ended with the request: anything it told has been told by now.
    EXPECT_EQ(told.count(), 0) << "a withdrawn question has no answer to tell";
}

} // namespace
} // namespace pastframe::testing
