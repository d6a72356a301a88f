#pragma once

#include "engine/MemoryFrameStoring.h"
#include "engine/StoreFailure.h"
#include "engine/base/Error.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>

namespace pastframe::testing {

class FakeStoreError final : public Error, public StoreFailureClassifying {
public:
    explicit FakeStoreError(QString message, StoreFailureCause cause = StoreFailureCause::other)
        : m_message(std::move(message)), m_cause(cause) {}
    QString domain() const override { return QStringLiteral("Pastframe.FakeStoreError"); }
    int code() const override { return 7; }
    QString description() const override { return m_message; }
    StoreFailureCause storeFailureCause() const override { return m_cause; }

private:
    QString m_message;
    StoreFailureCause m_cause;
};

// An in-memory store with scripted answers and failures, safe from any thread. Every call is
// recorded by name in `calls`. Set `failures[name]` to make that operation throw with the text.
class FakeFrameStore final : public MemoryFrameStoring {
public:
    QList<MemoryFrame> storedFrames;         // newest first
    QList<PersistedAudioChunk> storedChunks; // newest first
    QHash<QString, QString> failures;
    QHash<QString, StoreFailureCause> failureCauses; // of the failures above; `other` when absent
    std::optional<QString> damage;
    QStringList recordingLosses;                      // handed out by the next takeRecordingLosses
    std::optional<SetAsideHistory> setAsideAtOpening; // handed out once
    bool deletionFinishedAtOpening = false;           // handed out once
    bool deletionLeft = false;                        // a deletion failed: the next finish or write does it
    QList<SetAsideHistory> setAside;                  // removed by retention once set aside before the cutoff
    std::optional<int64_t> markAnswer;                // else: frames really marked
    std::deque<int64_t> purgeAnswers;                 // else: 0
    std::optional<int64_t> deleteAudioAnswer;         // else: chunks really deleted
    std::function<void()> beforePersistFrame;         // runs on the caller's thread
    std::function<void()> beforeRecentFrames;         // runs on the caller's thread, before the store is entered
    std::function<void()> duringShutdown;             // runs on the caller's thread, before the store is entered
    std::chrono::milliseconds keyringWait{0};         // what the shutdown says it waited for the keyring
    std::optional<QUuid> nearestAnswer;
    bool nearestFromFrames = true;
    StorageUsage usage;
    QStringList calls;
    std::optional<Date> lastNearestDate;
    std::optional<double> lastNearestWindow;
    bool closed = false;

    QList<MemoryFrame> recentFrames(int64_t limit) override {
        if (beforeRecentFrames)
            beforeRecentFrames();
        auto lock = enter(QStringLiteral("recentFrames"));
        return storedFrames.mid(0, limit);
    }
    QList<PersistedAudioChunk> recentAudioChunks(int64_t limit) override {
        auto lock = enter(QStringLiteral("recentAudioChunks"));
        return storedChunks.mid(0, limit);
    }
    MemoryFrame persistFrame(const MemoryFrame& frame) override {
        if (beforePersistFrame)
            beforePersistFrame();
        auto lock = enter(QStringLiteral("persistFrame"));
        deleteLeft();
        storedFrames.prepend(frame);
        std::stable_sort(storedFrames.begin(), storedFrames.end(),
                         [](const MemoryFrame& a, const MemoryFrame& b) { return a.capturedAt > b.capturedAt; });
        return frame;
    }
    bool setFrameBrowserURL(const QUuid& frameID, const QString& url) override {
        auto lock = enter(QStringLiteral("setFrameBrowserURL"));
        for (MemoryFrame& frame : storedFrames)
            if (frame.id == frameID && !frame.context.browserURL) {
                frame.context.browserURL = url;
                return true;
            }
        return false;
    }
    QList<QUuid> searchFrames(const QString& query, int64_t limit) override {
        auto lock = enter(QStringLiteral("searchFrames"));
        QList<QUuid> ids;
        for (const MemoryFrame& frame : storedFrames)
            if (frame.text.contains(query, Qt::CaseInsensitive) && ids.size() < limit)
                ids << frame.id;
        return ids;
    }
    QList<MemoryFrame> framesWithIDs(const QList<QUuid>& ids) override {
        auto lock = enter(QStringLiteral("framesWithIDs"));
        QList<MemoryFrame> found;
        for (const QUuid& id : ids)
            for (const MemoryFrame& frame : storedFrames)
                if (frame.id == id) {
                    found << frame;
                    break;
                }
        return found;
    }
    QList<PersistedAudioChunk> searchAudioChunks(const QString& query, int64_t limit) override {
        auto lock = enter(QStringLiteral("searchAudioChunks"));
        QList<PersistedAudioChunk> found;
        for (const PersistedAudioChunk& chunk : storedChunks)
            if (chunk.transcript.contains(query, Qt::CaseInsensitive) && found.size() < limit)
                found << chunk;
        return found;
    }
    int64_t markFramesDeleted(Date cutoff) override { return markFramesDeletedInBatch(cutoff, -1); }
    // The oldest `limit` frames before the cutoff (all with a negative limit); recorded as a
    // "markFramesDeleted" call like the whole pass.
    int64_t markFramesDeletedInBatch(Date cutoff, int64_t limit) override {
        auto lock = enter(QStringLiteral("markFramesDeleted"));
        int64_t marked = 0;
        for (qsizetype i = storedFrames.size() - 1; i >= 0 && (limit < 0 || marked < limit); --i) {
            if (storedFrames[i].capturedAt < cutoff) {
                storedFrames.removeAt(i);
                ++marked;
            }
        }
        return markAnswer ? *markAnswer : marked;
    }
    int64_t purgeDeletedFrames() override {
        auto lock = enter(QStringLiteral("purgeDeletedFrames"));
        if (purgeAnswers.empty())
            return 0;
        const int64_t answer = purgeAnswers.front();
        purgeAnswers.pop_front();
        return answer;
    }
    void deleteAllData() override {
        {
            std::lock_guard lock(m_mutex);
            deletionLeft = true;
        }
        auto lock = enter(QStringLiteral("deleteAllData"));
        deleteLeft();
    }
    void finishDeletingAllData() override {
        auto lock = enter(QStringLiteral("finishDeletingAllData"));
        deleteLeft();
    }
    void confirmDeleteAllData() override { auto lock = enter(QStringLiteral("confirmDeleteAllData")); }
    void shutdown() override {
        if (duringShutdown)
            duringShutdown();
        auto lock = enter(QStringLiteral("shutdown"));
        closed = true;
    }
    std::chrono::milliseconds keyringWaitAtShutdown() const override { return keyringWait; }
    StorageUsage storageUsage() override {
        auto lock = enter(QStringLiteral("storageUsage"));
        StorageUsage answer = usage;
        answer.frameCount = storedFrames.size();
        return answer;
    }
    void persistAudioChunk(const PersistedAudioChunk& chunk) override {
        auto lock = enter(QStringLiteral("persistAudioChunk"));
        deleteLeft();
        storedChunks.removeIf([&](const PersistedAudioChunk& c) { return c.id == chunk.id; });
        storedChunks.prepend(chunk);
    }
    std::optional<QUuid> nearestFrameID(Date date, double within) override {
        auto lock = enter(QStringLiteral("nearestFrameID"));
        lastNearestDate = date;
        lastNearestWindow = within;
        if (nearestAnswer || !nearestFromFrames)
            return nearestAnswer;
        std::optional<QUuid> best;
        double bestDistance = within;
        for (const MemoryFrame& frame : storedFrames) {
            const double distance = std::abs(secondsSince1970(frame.capturedAt) - secondsSince1970(date));
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = frame.id;
            }
        }
        return best;
    }
    int64_t deleteAudioChunks(Date cutoff) override {
        auto lock = enter(QStringLiteral("deleteAudioChunks"));
        const auto before = storedChunks.size();
        storedChunks.removeIf([&](const PersistedAudioChunk& c) { return c.capturedAt < cutoff; });
        return deleteAudioAnswer ? *deleteAudioAnswer : int64_t(before - storedChunks.size());
    }

    std::optional<QString> damageDescription() const override { return damage; }
    QStringList takeRecordingLosses() override {
        std::lock_guard lock(m_mutex);
        QStringList taken;
        taken.swap(recordingLosses);
        return taken;
    }
    std::optional<SetAsideHistory> takeHistorySetAsideAtOpening() override {
        std::lock_guard lock(m_mutex);
        return std::exchange(setAsideAtOpening, std::nullopt);
    }
    bool takeDeletionFinishedAtOpening() override {
        std::lock_guard lock(m_mutex);
        return std::exchange(deletionFinishedAtOpening, false);
    }
    int64_t removeSetAsideHistories(Date cutoff) override {
        auto lock = enter(QStringLiteral("removeSetAsideHistories"));
        return setAside.removeIf([&](const SetAsideHistory& history) { return history.setAsideAt < cutoff; });
    }

    int count(const QString& call) const {
        std::lock_guard lock(m_mutex);
        return int(calls.count(call));
    }
    QStringList callLog() const {
        std::lock_guard lock(m_mutex);
        return calls;
    }

private:
    // With the lock held.
    void deleteLeft() {
        if (!std::exchange(deletionLeft, false))
            return;
        storedFrames.clear();
        storedChunks.clear();
    }
    std::unique_lock<std::mutex> enter(const QString& name) {
        std::unique_lock lock(m_mutex);
        calls << name;
        if (failures.contains(name))
            throw FakeStoreError(failures.value(name), failureCauses.value(name, StoreFailureCause::other));
        return lock;
    }

    mutable std::mutex m_mutex;
};

} // namespace pastframe::testing
