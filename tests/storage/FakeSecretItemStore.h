#pragma once

#include "storage/SecretItemStoring.h"

#include <QHash>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace pastframe::testing {

// A keyring in memory. Failures are scripted per call; `beforeAdd` lets a test play another
// process that stores its own key between our lookup and our add, `beforeLookup` a keyring that does
// not answer. Called from the store's threads and the test's at once.
class FakeSecretItemStore final : public SecretItemStoring {
public:
    struct Item {
        std::optional<QString> label;
        std::optional<QByteArray> data;
    };

    std::optional<int> lookupFailure;
    std::optional<int> addFailure;
    std::optional<int> removeFailure;
    std::optional<int> replaceFailure;
    std::function<void()> beforeAdd;
    std::function<void()> beforeLookup;
    // A keyring that does not answer while set: every lookup, add and replace waits until its
    // `giveUp` is requested (and answers as a call given up: notAvailable), or until this is unset.
    // Whether there is a default collection to keep items in; deleteCollection takes it away with
    // its items, as deleting the keyring does.
    std::atomic<bool> hasCollection = true;
    // The answer to a request for a new default collection; by default the user makes one.
    std::function<int(std::stop_token)> answerNewCollection;
    std::atomic<int> newCollectionRequests = 0;
    std::atomic<int> lookups = 0;
    std::atomic<int> adds = 0;
    std::atomic<int> removes = 0;
    std::atomic<int> replaces = 0;

    void setSilent(bool silent) {
        {
            std::lock_guard lock(m_silenceMutex);
            m_silent = silent;
        }
        m_silenceChanged.notify_all();
    }
    // Whether `count` calls in all have met the silent keyring, within a generous bound.
    bool waitForUnansweredCalls(int count) {
        std::unique_lock lock(m_silenceMutex);
        return m_silenceChanged.wait_for(lock, std::chrono::seconds(30), [&] { return m_unanswered >= count; });
    }
    int unansweredCalls() {
        std::lock_guard lock(m_silenceMutex);
        return m_unanswered;
    }

    static QString keyOf(const QString& service, const QString& account) { return service + QChar(0) + account; }

    void put(const QString& service, const QString& account, Item item) {
        std::lock_guard lock(m_mutex);
        m_items.insert(keyOf(service, account), std::move(item));
    }
    std::optional<Item> item(const QString& service, const QString& account) {
        std::lock_guard lock(m_mutex);
        const auto found = m_items.constFind(keyOf(service, account));
        return found == m_items.cend() ? std::nullopt : std::optional<Item>(*found);
    }
    // Another keyring holding the same items, as a copy of this one's files would.
    std::shared_ptr<FakeSecretItemStore> copy() {
        auto copied = std::make_shared<FakeSecretItemStore>();
        std::lock_guard lock(m_mutex);
        copied->m_items = m_items;
        return copied;
    }
    void deleteCollection() {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        hasCollection = false;
    }
    qsizetype count() {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    SecretLookup lookup(const QString& service, const QString& account, std::stop_token giveUp = {}) override {
        ++lookups;
        if (beforeLookup)
            beforeLookup();
        if (!answers(giveUp))
            return SecretLookup{SecretStatus::notAvailable, {}, {}};
        if (lookupFailure)
            return SecretLookup{*lookupFailure, {}, {}};
        const std::optional<Item> found = item(service, account);
        if (!found)
            return SecretLookup{collectionStatus(SecretStatus::itemNotFound), {}, {}};
        return SecretLookup{SecretStatus::success, found->data, found->label};
    }

    int add(const QString& service, const QString& account, const QString& label, const QByteArray& data,
            std::stop_token giveUp = {}) override {
        ++adds;
        if (beforeAdd)
            beforeAdd();
        if (!answers(giveUp))
            return SecretStatus::notAvailable;
        if (addFailure)
            return *addFailure;
        std::lock_guard lock(m_mutex);
        if (!hasCollection)
            return SecretStatus::noDefaultCollection;
        const QString key = keyOf(service, account);
        if (m_items.contains(key))
            return SecretStatus::duplicateItem;
        // A copy of its own, as a keyring keeps: the caller may hand out a view of locked key bytes.
        m_items.insert(key, Item{label, QByteArray(data.constData(), data.size())});
        return SecretStatus::success;
    }

    int replace(const QString& service, const QString& account, const QString& label, const QByteArray& data,
                std::stop_token giveUp = {}) override {
        ++replaces;
        if (!answers(giveUp))
            return SecretStatus::notAvailable;
        if (replaceFailure)
            return *replaceFailure;
        std::lock_guard lock(m_mutex);
        if (!hasCollection)
            return SecretStatus::noDefaultCollection;
        m_items.insert(keyOf(service, account), Item{label, QByteArray(data.constData(), data.size())});
        return SecretStatus::success;
    }

    int remove(const QString& service, const QString& account) override {
        ++removes;
        if (removeFailure)
            return *removeFailure;
        std::lock_guard lock(m_mutex);
        m_items.remove(keyOf(service, account));
        return hasCollection ? SecretStatus::success : SecretStatus::noDefaultCollection;
    }

    int createDefaultCollection(std::stop_token stop) override {
        ++newCollectionRequests;
        const int status = answerNewCollection ? answerNewCollection(stop) : SecretStatus::success;
        if (status == SecretStatus::success) {
            std::lock_guard lock(m_mutex);
            hasCollection = true;
        }
        return status;
    }

private:
    // Whether the keyring answers the call: at once unless silent, else once it is no longer silent.
    bool answers(std::stop_token giveUp) {
        std::unique_lock lock(m_silenceMutex);
        if (!m_silent)
            return true;
        ++m_unanswered;
        m_silenceChanged.notify_all();
        return m_silenceChanged.wait(lock, giveUp, [&] { return !m_silent; });
    }

    int collectionStatus(int status) {
        std::lock_guard lock(m_mutex);
        return hasCollection ? status : SecretStatus::noDefaultCollection;
    }

    std::mutex m_mutex;
    QHash<QString, Item> m_items;
    std::mutex m_silenceMutex;
    std::condition_variable_any m_silenceChanged;
    bool m_silent = false;
    int m_unanswered = 0;
};

} // namespace pastframe::testing
