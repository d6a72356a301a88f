#include "storage/EphemeralMemoryFrameStore.h"

#include "tests/storage/FrameStoreContract.h"

#include <QSet>
#include <atomic>
#include <thread>
#include <vector>

namespace pastframe::testing {

PASTFRAME_FRAME_STORE_CONTRACT(Ephemeral, [] {
    return FrameStoreUnderTest{std::make_shared<EphemeralMemoryFrameStore>(), nullptr};
});

namespace {

// What only the in-memory store does: substring matching of the whole normalised query,
// frames kept with their full image, storing order among equal times.
class EphemeralMemoryFrameStoreTest : public ::testing::Test, protected FrameStoreRecords {
protected:
    EphemeralMemoryFrameStore m_store;
    QUuid keep(const MemoryFrame& made) { return m_store.persistFrame(made).id; }
};

TEST_F(EphemeralMemoryFrameStoreTest, FrameQueriesMatchTheNormalisedQueryAsOneSubstring) {
    CaptureContext invoiceWindow;
    invoiceWindow.windowTitle = QStringLiteral("Invoice Q3");
    const QUuid title = keep(frame(10, QStringLiteral("x"), invoiceWindow));
    const QUuid inWord = keep(frame(20, QStringLiteral("time to reinvest")));
    const QUuid errorLog = keep(frame(30, QStringLiteral("Open the Error Log now")));
    const QUuid splitLines = keep(frame(40, QStringLiteral("error\nlog")));

    EXPECT_EQ(m_store.searchFrames(QStringLiteral("inv"), 10), (QList<QUuid>{inWord, title}));
    EXPECT_EQ(m_store.searchFrames(QStringLiteral("  error   log "), 10), (QList<QUuid>{errorLog}));
    EXPECT_EQ(m_store.searchFrames(QStringLiteral("error\n\n  log"), 10), (QList<QUuid>{splitLines}));
    EXPECT_EQ(m_store.searchFrames(QStringLiteral(" \n\t "), 10), (QList<QUuid>{splitLines, errorLog, inWord, title}))
        << "a blank query matches every frame";
    EXPECT_EQ(m_store.searchFrames(QStringLiteral(" \n\t "), 0), QList<QUuid>{});
}

TEST_F(EphemeralMemoryFrameStoreTest, FramesAtTheSameTimeComeBackInReverseStoringOrder) {
    const QUuid first = keep(frame(10));
    const QUuid second = keep(frame(10));
    const QList<MemoryFrame> frames = m_store.recentFrames(10);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].id, second);
    EXPECT_EQ(frames[1].id, first);
    EXPECT_EQ(m_store.nearestFrameID(at(10), 60), second) << "a tie goes to the frame stored last";
}

TEST_F(EphemeralMemoryFrameStoreTest, ChunksAtTheSameTimeComeBackInStoringOrder) {
    const PersistedAudioChunk first = chunk(10, QStringLiteral("one"));
    const PersistedAudioChunk second = chunk(10, QStringLiteral("two"));
    m_store.persistAudioChunk(first);
    m_store.persistAudioChunk(second);
    const QList<PersistedAudioChunk> chunks = m_store.recentAudioChunks(10);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].id, first.id);
    EXPECT_EQ(chunks[1].id, second.id);
}

TEST_F(EphemeralMemoryFrameStoreTest, ATieBetweenEarlierAndLaterFramesGoesToTheLater) {
    keep(frame(995));
    const QUuid later = keep(frame(1005));
    EXPECT_EQ(m_store.nearestFrameID(at(1000), 60), later);
}

TEST_F(EphemeralMemoryFrameStoreTest, StoredFramesKeepTheirFullImageAndUsageCountsOnlyFrames) {
    const MemoryFrame made = frame(10);
    const MemoryFrame stored = m_store.persistFrame(made);
    EXPECT_EQ(stored.image, made.image);
    EXPECT_EQ(m_store.recentFrames(1).first().image, made.image);
    m_store.persistFrame(frame(5));
    m_store.markFramesDeleted(at(7));
    StorageUsage expected;
    expected.frameCount = 1;
    EXPECT_EQ(m_store.storageUsage(), expected) << "pending purges are not reported";
}

TEST_F(EphemeralMemoryFrameStoreTest, TheStartupLoadTakesTheNewest5000) {
    for (int i = 0; i < 6000; ++i)
        m_store.persistFrame(frame(i));
    const QList<MemoryFrame> loaded = m_store.loadRecentFrames();
    ASSERT_EQ(loaded.size(), 5000);
    EXPECT_EQ(loaded.first().capturedAt, at(5999));
    EXPECT_EQ(loaded.last().capturedAt, at(1000));
}

TEST(StorageUsage, ValuesThatDifferInOneFieldAreNotEqual) {
    StorageUsage a;
    StorageUsage b;
    EXPECT_EQ(a, b);
    b.pendingPurgeCount = 1;
    EXPECT_NE(a, b);
}

// Writers, readers, searches and retention from many threads at once. The store must stay
// sorted and consistent; a ThreadSanitizer build of this test reports any unguarded access.
TEST_F(EphemeralMemoryFrameStoreTest, ConcurrentCallersSeeAConsistentStore) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::atomic<bool> misordered = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const double when = 1000 + t * kRounds + i;
                m_store.persistFrame(frame(when, QStringLiteral("thread %1 round %2").arg(t).arg(i)));
                m_store.persistAudioChunk(chunk(when, QStringLiteral("spoken %1").arg(i)));
                const QList<MemoryFrame> recent = m_store.recentFrames(50);
                for (qsizetype k = 1; k < recent.size(); ++k) {
                    if (recent[k - 1].capturedAt < recent[k].capturedAt)
                        misordered = true;
                }
                m_store.searchFrames(QStringLiteral("round"), 20);
                m_store.searchAudioChunks(QStringLiteral("spoken"), 20);
                m_store.nearestFrameID(at(when), 60);
                if (i % 50 == 49) {
                    m_store.markFramesDeleted(at(1000 + t * kRounds));
                    m_store.purgeDeletedFrames();
                    m_store.deleteAudioChunks(at(1000));
                    m_store.storageUsage();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(misordered);
    const QList<MemoryFrame> all = m_store.recentFrames(kThreads * kRounds);
    QSet<QUuid> ids;
    for (qsizetype k = 0; k < all.size(); ++k) {
        ids.insert(all[k].id);
        if (k > 0) {
            ASSERT_GE(all[k - 1].capturedAt, all[k].capturedAt);
        }
    }
    EXPECT_EQ(ids.size(), all.size()) << "no frame is held twice";
    EXPECT_EQ(m_store.storageUsage().frameCount, all.size());
    EXPECT_EQ(m_store.recentAudioChunks(kThreads * kRounds).size(), kThreads * kRounds);
}

} // namespace
} // namespace pastframe::testing
