// The store contract, run against every implementation that joins it.
#include "tests/storage/FrameStoreContract.h"

#include <QSet>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace pastframe::testing {
namespace {

QList<QUuid> idsOf(const QList<MemoryFrame>& frames) {
    QList<QUuid> ids;
    for (const MemoryFrame& frame : frames)
        ids.append(frame.id);
    return ids;
}

QList<QUuid> idsOf(const QList<PersistedAudioChunk>& chunks) {
    QList<QUuid> ids;
    for (const PersistedAudioChunk& chunk : chunks)
        ids.append(chunk.id);
    return ids;
}

CaptureContext context(const QString& app, const QString& title, const QString& url = {}) {
    CaptureContext made;
    made.appBundleIdentifier = QStringLiteral("org.example.") + app;
    made.appName = app;
    made.windowTitle = title;
    if (!url.isEmpty())
        made.browserURL = url;
    return made;
}

TEST_P(FrameStoreContract, AnEmptyStoreAnswersWithNothing) {
    EXPECT_TRUE(store().recentFrames(10).isEmpty());
    EXPECT_TRUE(store().recentAudioChunks(10).isEmpty());
    EXPECT_TRUE(store().searchFrames(QStringLiteral("anything"), 10).isEmpty());
    EXPECT_TRUE(store().searchAudioChunks(QStringLiteral("anything"), 10).isEmpty());
    EXPECT_EQ(store().nearestFrameID(at(0), 60), std::nullopt);
    EXPECT_EQ(store().purgeDeletedFrames(), 0);
    EXPECT_EQ(store().markFramesDeleted(at(1000)), 0);
    EXPECT_EQ(store().deleteAudioChunks(at(1000)), 0);
    EXPECT_EQ(store().storageUsage().frameCount, 0);
    EXPECT_EQ(store().storageUsage().pendingPurgeCount, 0);
}

TEST_P(FrameStoreContract, RecentFramesComeNewestFirstUpToTheLimit) {
    const QUuid t20 = put(frame(20));
    const QUuid t40 = put(frame(40));
    const QUuid t10 = put(frame(10));
    const QUuid t30 = put(frame(30));

    EXPECT_EQ(idsOf(store().recentFrames(100)), (QList<QUuid>{t40, t30, t20, t10}));
    EXPECT_EQ(idsOf(store().recentFrames(2)), (QList<QUuid>{t40, t30}));
    EXPECT_TRUE(store().recentFrames(0).isEmpty());
    EXPECT_EQ(idsOf(store().loadRecentFrames()), (QList<QUuid>{t40, t30, t20, t10}));
}

TEST_P(FrameStoreContract, StoredFramesKeepTheirRecord) {
    MemoryFrame made = frame(
        5, QStringLiteral("Quarterly invoice"),
        context(QStringLiteral("Browser"), QStringLiteral("Invoice Q3"), QStringLiteral("https://example.org/q3")));
    made.signature = FrameSignature{0x8000'0000'0000'0001ull}; // the top bit set
    put(made);

    const QList<MemoryFrame> frames = store().recentFrames(1);
    ASSERT_EQ(frames.size(), 1);
    const MemoryFrame& stored = frames.first();
    EXPECT_EQ(stored.id, made.id);
    EXPECT_EQ(stored.capturedAt, made.capturedAt);
    EXPECT_EQ(stored.text, made.text);
    EXPECT_EQ(stored.signature, made.signature);
    EXPECT_EQ(stored.displayName, made.displayName);
    EXPECT_EQ(stored.pixelSize, made.pixelSize);
    EXPECT_EQ(stored.context.appBundleIdentifier, made.context.appBundleIdentifier);
    EXPECT_EQ(stored.context.appName, made.context.appName);
    EXPECT_EQ(stored.context.windowTitle, made.context.windowTitle);
    EXPECT_EQ(stored.context.browserURL, made.context.browserURL);
    // A store may hand the picture over with the frame or when it is asked for it.
    EXPECT_TRUE(!stored.decodedImage().isNull() || store().thumbnailJPEG(stored.id).has_value());
}

TEST_P(FrameStoreContract, PersistingAFrameWithAStoredIdReplacesIt) {
    const QUuid older = put(frame(10));
    MemoryFrame first = frame(20, QStringLiteral("draft wording"));
    put(first);
    const QUuid newer = put(frame(30));

    MemoryFrame second = first;
    second.capturedAt = at(40);
    second.text = QStringLiteral("final wording");
    put(second);

    EXPECT_EQ(idsOf(store().recentFrames(10)), (QList<QUuid>{first.id, newer, older}));
    EXPECT_EQ(store().recentFrames(10).first().text, QStringLiteral("final wording"));
    EXPECT_EQ(store().storageUsage().frameCount, 3);
    EXPECT_TRUE(store().searchFrames(QStringLiteral("draft"), 10).isEmpty());
    EXPECT_EQ(store().searchFrames(QStringLiteral("final"), 10), (QList<QUuid>{first.id}));
}

TEST_P(FrameStoreContract, AudioChunksComeNewestFirstAndAreReplacedById) {
    PersistedAudioChunk middle = chunk(20, QStringLiteral("middle"));
    store().persistAudioChunk(chunk(10, QStringLiteral("oldest")));
    store().persistAudioChunk(middle);
    store().persistAudioChunk(chunk(30, QStringLiteral("newest")));

    QList<PersistedAudioChunk> chunks = store().recentAudioChunks(10);
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0].transcript, QStringLiteral("newest"));
    EXPECT_EQ(chunks[2].transcript, QStringLiteral("oldest"));
    EXPECT_EQ(store().recentAudioChunks(1).size(), 1);
    EXPECT_TRUE(store().recentAudioChunks(0).isEmpty());

    middle.transcript = QStringLiteral("rewritten");
    middle.capturedAt = at(50);
    store().persistAudioChunk(middle);
    chunks = store().loadRecentAudioChunks();
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0].id, middle.id);
    EXPECT_EQ(chunks[0].transcript, QStringLiteral("rewritten"));
    EXPECT_EQ(chunks[0].capturedAt, at(50));
    EXPECT_EQ(chunks[0].duration, 10);
    EXPECT_EQ(chunks[0].source, AudioSource::microphone);
}

// Frames strictly before the cutoff go; a frame exactly at it stays.
TEST_P(FrameStoreContract, MarkingDeletesOnlyFramesStrictlyBeforeTheCutoff) {
    const QUuid before = put(frame(99.999, QStringLiteral("ledger before")));
    const QUuid exactly = put(frame(100, QStringLiteral("ledger exactly")));
    const QUuid after = put(frame(100.001, QStringLiteral("ledger after")));
    const QUuid long_ago = put(frame(-5000, QStringLiteral("ledger ancient")));

    EXPECT_EQ(store().markFramesDeleted(at(100)), 2);
    EXPECT_EQ(idsOf(store().recentFrames(10)), (QList<QUuid>{after, exactly}));
    EXPECT_EQ(store().markFramesDeleted(at(100)), 0) << "frames already marked are not counted again";
    EXPECT_EQ(store().storageUsage().frameCount, 2);
    Q_UNUSED(before);
    Q_UNUSED(long_ago);
}

TEST_P(FrameStoreContract, DeletedFramesAreHiddenFromEveryRead) {
    const QUuid old = put(frame(0, QStringLiteral("harbour schedule")));
    const QUuid kept = put(frame(500, QStringLiteral("harbour schedule")));
    ASSERT_EQ(store().markFramesDeleted(at(100)), 1);

    EXPECT_EQ(idsOf(store().recentFrames(10)), (QList<QUuid>{kept}));
    EXPECT_EQ(store().searchFrames(QStringLiteral("harbour"), 10), (QList<QUuid>{kept}));
    EXPECT_EQ(store().nearestFrameID(at(0), 60), std::nullopt) << "the marked frame is the only one in the window";
    EXPECT_EQ(store().nearestFrameID(at(480), 60), kept);
    Q_UNUSED(old);
}

TEST_P(FrameStoreContract, FramesAreFoundByIdInTheOrderAskedLeavingOutUnknownAndDeletedOnes) {
    MemoryFrame worded =
        frame(300, QStringLiteral("harbour walls"), context(QStringLiteral("Browser"), QStringLiteral("Tides")));
    put(worded);
    const QUuid older = put(frame(200, QStringLiteral("harbour lights")));
    const QUuid deleted = put(frame(50, QStringLiteral("harbour gone")));
    ASSERT_EQ(store().markFramesDeleted(at(100)), 1);

    const QList<MemoryFrame> found = store().framesWithIDs({older, QUuid::createUuid(), deleted, worded.id, older});
    EXPECT_EQ(idsOf(found), (QList<QUuid>{older, worded.id, older}));
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[1].text, worded.text);
    EXPECT_EQ(found[1].capturedAt, worded.capturedAt);
    EXPECT_EQ(found[1].context.windowTitle, worded.context.windowTitle);
    EXPECT_TRUE(store().framesWithIDs({}).isEmpty());
}

TEST_P(FrameStoreContract, PurgingWorksOffTheMarkedFrames) {
    for (int i = 0; i < 3; ++i)
        put(frame(i));
    put(frame(1000));
    ASSERT_EQ(store().markFramesDeleted(at(500)), 3);

    EXPECT_EQ(store().purgeDeletedFrames(), 3);
    EXPECT_EQ(store().purgeDeletedFrames(), 0);
    EXPECT_EQ(store().storageUsage().frameCount, 1);
}

struct NearestCase {
    const char* name;
    double frameOffset; // seconds from the asked date
    bool found;
};

TEST_P(FrameStoreContract, TheNearestFrameWindowIncludesBothEnds) {
    const NearestCase cases[] = {
        {"exactly at the date", 0, true},          {"the full window before", -60, true},
        {"the full window after", 60, true},       {"a moment beyond the start", -60.25, false},
        {"a moment beyond the end", 60.25, false},
    };
    for (const NearestCase& c : cases) {
        SCOPED_TRACE(c.name);
        store().deleteAllData();
        const QUuid id = put(frame(1000 + c.frameOffset));
        const std::optional<QUuid> nearest = store().nearestFrameID(at(1000), 60);
        if (c.found)
            EXPECT_EQ(nearest, id);
        else
            EXPECT_EQ(nearest, std::nullopt);
    }
}

TEST_P(FrameStoreContract, TheNearestFrameIsTheClosestInTheWindow) {
    put(frame(900));
    const QUuid closest = put(frame(1012));
    put(frame(1030));
    put(frame(975));
    EXPECT_EQ(store().nearestFrameID(at(1005), 60), closest);
}

TEST_P(FrameStoreContract, DeletingAudioChunksTakesOnlyThoseStrictlyBeforeTheCutoff) {
    store().persistAudioChunk(chunk(99, QStringLiteral("before")));
    store().persistAudioChunk(chunk(100, QStringLiteral("exactly")));
    store().persistAudioChunk(chunk(101, QStringLiteral("after")));

    EXPECT_EQ(store().deleteAudioChunks(at(100)), 1);
    QStringList left;
    for (const PersistedAudioChunk& c : store().recentAudioChunks(10))
        left.append(c.transcript);
    EXPECT_EQ(left, (QStringList{QStringLiteral("after"), QStringLiteral("exactly")}));
}

TEST_P(FrameStoreContract, FrameSearchLooksAtTextAndContextNewestFirst) {
    const QUuid inText = put(frame(10, QStringLiteral("the invoice total")));
    const QUuid inTitle =
        put(frame(20, QStringLiteral("unrelated"), context(QStringLiteral("Mail"), QStringLiteral("Invoice Q3"))));
    const QUuid inApp = put(frame(30, QStringLiteral("unrelated"), context(QStringLiteral("Invoicer"), {})));
    const QUuid inAddress = put(frame(
        40, QStringLiteral("unrelated"),
        context(QStringLiteral("Browser"), QStringLiteral("Page"), QStringLiteral("https://example.org/invoice"))));
    put(frame(50, QStringLiteral("nothing to see")));

    EXPECT_EQ(store().searchFrames(QStringLiteral("invoice"), 10), (QList<QUuid>{inAddress, inApp, inTitle, inText}));
    EXPECT_EQ(store().searchFrames(QStringLiteral("INVOICE"), 2), (QList<QUuid>{inAddress, inApp}));
    EXPECT_TRUE(store().searchFrames(QStringLiteral("invoice"), 0).isEmpty());
    EXPECT_TRUE(store().searchFrames(QStringLiteral("zebra"), 10).isEmpty());
}

// A browser address that became known only after its frame was stored: the frame takes it, in every
// read and in search, and keeps it after a reopening; a frame with an address of its own, a frame
// marked deleted and one never stored are left as they are.
TEST_P(FrameStoreContract, AnAddressLearntLaterGoesOnlyToALiveFrameWithoutOne) {
    const QString learnt = QStringLiteral("https://example.org/harbour/tides");
    const QUuid without = put(
        frame(300, QStringLiteral("tide table"), context(QStringLiteral("Browser"), QStringLiteral("Harbour Tides"))));
    const QUuid withOwn = put(
        frame(310, QStringLiteral("tide table"),
              context(QStringLiteral("Browser"), QStringLiteral("Harbour Tides"), QStringLiteral("https://a.org/"))));
    const QUuid deleted = put(frame(50, QStringLiteral("tide table"), context(QStringLiteral("Browser"), {})));
    ASSERT_EQ(store().markFramesDeleted(at(100)), 1);

    struct Case {
        const char* name;
        QUuid frameID;
        bool taken;
    };
    const Case cases[] = {
        {"a live frame without an address", without, true},     {"the same frame again, now with one", without, false},
        {"a frame with an address of its own", withOwn, false}, {"a frame marked deleted", deleted, false},
        {"a frame never stored", QUuid::createUuid(), false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(store().setFrameBrowserURL(test.frameID, learnt), test.taken) << test.name;

    const auto addressOf = [](MemoryFrameStoring& from, const QUuid& id) -> std::optional<QString> {
        const QList<MemoryFrame> found = from.framesWithIDs({id});
        return found.isEmpty() ? std::nullopt : found.first().context.browserURL;
    };
    EXPECT_EQ(addressOf(store(), without), learnt);
    EXPECT_EQ(addressOf(store(), withOwn), QStringLiteral("https://a.org/"));
    EXPECT_EQ(store().recentFrames(10).last().context.browserURL, learnt);
    EXPECT_EQ(store().recentFrames(10).last().text, QStringLiteral("tide table")) << "the rest of the frame stays";
    EXPECT_EQ(store().searchFrames(QStringLiteral("harbour tides"), 10), (QList<QUuid>{withOwn, without}))
        << "the title is still found";
    EXPECT_EQ(store().searchFrames(QStringLiteral("example"), 10), (QList<QUuid>{without}));
    EXPECT_EQ(store().searchFrames(QStringLiteral("tide"), 10), (QList<QUuid>{withOwn, without}));
    if (!underTest().reopen)
        return;
    store().shutdown();
    const std::shared_ptr<MemoryFrameStoring> reopened = underTest().reopen();
    EXPECT_EQ(addressOf(*reopened, without), learnt);
    EXPECT_EQ(reopened->searchFrames(QStringLiteral("example"), 10), (QList<QUuid>{without}));
    reopened->shutdown();
}

TEST_P(FrameStoreContract, TranscriptSearchNeedsEveryTermInSomeField) {
    const PersistedAudioChunk both = chunk(10, QStringLiteral("the q3 numbers look fine"),
                                           context(QStringLiteral("Calls"), QStringLiteral("Budget")));
    const PersistedAudioChunk newer = chunk(20, QStringLiteral("budget review for Q3"));
    const PersistedAudioChunk onlyOne = chunk(30, QStringLiteral("budget only"));
    for (const PersistedAudioChunk& c : {both, newer, onlyOne})
        store().persistAudioChunk(c);

    EXPECT_EQ(idsOf(store().searchAudioChunks(QStringLiteral("budget, Q3!"), 10)), (QList<QUuid>{newer.id, both.id}));
    EXPECT_EQ(idsOf(store().searchAudioChunks(QStringLiteral("budget Q3"), 1)), (QList<QUuid>{newer.id}));
    EXPECT_TRUE(store().searchAudioChunks(QStringLiteral("budget"), 0).isEmpty());
}

TEST_P(FrameStoreContract, ATranscriptQueryWithoutTermsFindsNothing) {
    store().persistAudioChunk(chunk(10, QStringLiteral("anything at all, really")));
    for (const QString& query : {QString(), QStringLiteral("   "), QStringLiteral("---"), QStringLiteral(", !? \n")}) {
        SCOPED_TRACE(query.toStdString());
        EXPECT_TRUE(store().searchAudioChunks(query, 10).isEmpty());
    }
}

TEST_P(FrameStoreContract, DeletingAllDataEmptiesTheStore) {
    put(frame(10, QStringLiteral("kept text")));
    put(frame(20));
    store().persistAudioChunk(chunk(15, QStringLiteral("words")));
    store().markFramesDeleted(at(15));

    store().deleteAllData();

    EXPECT_TRUE(store().recentFrames(10).isEmpty());
    EXPECT_TRUE(store().recentAudioChunks(10).isEmpty());
    EXPECT_TRUE(store().searchFrames(QStringLiteral("kept"), 10).isEmpty());
    EXPECT_EQ(store().nearestFrameID(at(20), 60), std::nullopt);
    EXPECT_EQ(store().purgeDeletedFrames(), 0);
    EXPECT_EQ(store().storageUsage().frameCount, 0);
}

// What the reads of a store answer, each its ids or its refusal; a store that was shut down may
// refuse them, but it must go on answering as it did.
std::vector<std::string> readAnswers(MemoryFrameStoring& store) {
    const auto answer = [](const std::function<QList<QUuid>()>& read) -> std::string {
        try {
            std::string ids;
            for (const QUuid& id : read())
                ids += id.toString(QUuid::WithoutBraces).toStdString() + " ";
            return ids;
        } catch (...) {
            return "refused";
        }
    };
    return {answer([&] { return idsOf(store.recentFrames(10)); }),
            answer([&] { return idsOf(store.recentAudioChunks(10)); }),
            answer([&] { return store.searchFrames(QStringLiteral("kept"), 10); }),
            answer([&] { return idsOf(store.searchAudioChunks(QStringLiteral("said"), 10)); })};
}

TEST_P(FrameStoreContract, ASecondShutdownDoesNothing) {
    const QUuid frameID = put(frame(10, QStringLiteral("kept words")));
    const PersistedAudioChunk said = chunk(12, QStringLiteral("said aloud"));
    store().persistAudioChunk(said);
    store().shutdown();
    const std::vector<std::string> afterFirst = readAnswers(store());

    store().shutdown();

    EXPECT_EQ(readAnswers(store()), afterFirst);
    if (!underTest().reopen)
        return;
    const std::shared_ptr<MemoryFrameStoring> reopened = underTest().reopen();
    EXPECT_EQ(idsOf(reopened->recentFrames(10)), QList<QUuid>{frameID});
    EXPECT_EQ(reopened->searchFrames(QStringLiteral("kept"), 10), QList<QUuid>{frameID});
    EXPECT_EQ(idsOf(reopened->recentAudioChunks(10)), QList<QUuid>{said.id});
    reopened->shutdown();
}

} // namespace
} // namespace pastframe::testing
