#include "timeline/TimelineViewModel.h"

#include "tests/support/FakeTimelineSearching.h"
#include "tests/support/ManualScheduler.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::FakeTimelineSearching;
using pastframe::testing::ManualScheduler;

namespace {

const Date kStart = dateFromSecondsSince1970(1'700'000'000.0);

MemoryFrame frameAt(double seconds, std::optional<QString> bundle = QStringLiteral("org.example.Editor"),
                    QString text = {}) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    frame.capturedAt = addingSeconds(kStart, seconds);
    frame.context.appBundleIdentifier = std::move(bundle);
    frame.context.appName = QStringLiteral("Editor");
    // Distinct texts and far-apart signatures, so no two test frames are near-duplicates.
    frame.text = text.isEmpty() ? QStringLiteral("frame %1").arg(seconds) : text;
    frame.signature.value = quint64(std::hash<QString>{}(frame.id.toString()));
    return frame;
}

PersistedAudioChunk chunkAt(double seconds, double duration, std::optional<QUuid> frameID = std::nullopt) {
    PersistedAudioChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.capturedAt = addingSeconds(kStart, seconds);
    chunk.duration = duration;
    chunk.frameID = frameID;
    chunk.transcript = QStringLiteral("spoken words");
    return chunk;
}

// The engine publishes newest first.
QList<MemoryFrame> newestFirst(QList<MemoryFrame> frames) {
    std::reverse(frames.begin(), frames.end());
    return frames;
}

QList<QUuid> ids(const QList<MemoryFrame>& frames) {
    QList<QUuid> out;
    for (const MemoryFrame& frame : frames)
        out << frame.id;
    return out;
}

struct Harness {
    ManualScheduler scheduler;
    FakeTimelineSearching search;
    std::vector<qsizetype> prefetchCounts;
    std::vector<QString> payloadQueries;
    std::vector<std::function<void()>> pendingVisuals;
    bool holdVisuals = false;
    std::unique_ptr<TimelineViewModel> model;

    explicit Harness(TimelineFrameExclusions exclusions = {}) {
        TimelineViewDependencies deps;
        deps.search = &search;
        deps.scheduler = &scheduler;
        deps.exclusions = std::move(exclusions);
        deps.prefetchImages = [this](const QList<MemoryFrame>& frames) { prefetchCounts.push_back(frames.size()); };
        deps.setPayloadQuery = [this](const QString& query) { payloadQueries.push_back(query); };
        deps.prepareVisuals = [this](const QSet<QString>&, std::function<void()> done) {
            if (holdVisuals)
                pendingVisuals.push_back(std::move(done));
            else
                done();
        };
        model = std::make_unique<TimelineViewModel>(std::move(deps));
    }

    // Types a query and lets the pause pass, answering nothing yet.
    void type(const QString& query) {
        model->setQuery(query);
        scheduler.advance(0.25);
    }
};

// -------------------------------------------------------------------------------------------
// Preparation

TEST(TimelineDisplayableFrames, DropsOwnAndLockScreenFramesAndSortsOldestFirst) {
    const QString own = QStringLiteral("com.tovermil.Pastframe");
    const MemoryFrame mine = frameAt(1, own);
    // Stored by an earlier version, whose windows carried Qt's class: the application name.
    const MemoryFrame mineBefore = frameAt(1, QStringLiteral("Pastframe"));
    const MemoryFrame locker = frameAt(2, QStringLiteral("i3lock"));
    const MemoryFrame anonymous = frameAt(3, std::nullopt);
    const MemoryFrame editor = frameAt(4);
    const MemoryFrame sameTimeA = frameAt(5);
    MemoryFrame sameTimeB = frameAt(5);
    const QList<MemoryFrame> published{sameTimeA, sameTimeB, editor, anonymous, locker, mine, mineBefore};

    struct Case {
        const char* name;
        std::optional<QString> ownIdentifier;
        QList<QUuid> expected;
    };
    const std::vector<Case> cases{
        {"with an own identifier", own, {anonymous.id, editor.id, sameTimeA.id, sameTimeB.id}},
        // Without one, nothing is the program's own: frames without an identifier stay.
        {"without an own identifier", std::nullopt, {mine.id, anonymous.id, editor.id, sameTimeA.id, sameTimeB.id}},
    };
    for (const Case& c : cases) {
        const TimelineFrameExclusions exclusions{
            c.ownIdentifier, {QStringLiteral("i3lock")}, {QStringLiteral("Pastframe")}};
        EXPECT_EQ(ids(displayableFrames(published, exclusions)), c.expected) << c.name;
    }
    EXPECT_EQ(bundleIdentifiers({anonymous, editor, locker}),
              (QSet<QString>{QStringLiteral("org.example.Editor"), QStringLiteral("i3lock")}));
}

TEST(TimelinePreparation, EmptyListGoesStraightToTheEmptyStateAndOnlyTheNewestPreparationWins) {
    Harness h;
    QSignalSpy changes(h.model.get(), &TimelineViewModel::changed);
    h.model->prepareTimeline({});
    EXPECT_FALSE(h.model->isPreparingTimeline());
    EXPECT_TRUE(h.model->sortedFrames().isEmpty());

    h.holdVisuals = true;
    const QList<MemoryFrame> first{frameAt(1), frameAt(2)};
    const QList<MemoryFrame> second{frameAt(3)};
    h.model->prepareTimeline(newestFirst(first));
    EXPECT_TRUE(h.model->isPreparingTimeline());
    h.model->prepareTimeline(newestFirst(second));
    ASSERT_EQ(h.pendingVisuals.size(), 2u);
    h.pendingVisuals[1]();
    h.pendingVisuals[0](); // the older preparation resumes late and changes nothing
    EXPECT_FALSE(h.model->isPreparingTimeline());
    EXPECT_EQ(ids(h.model->sortedFrames()), ids(second));
}

TEST(TimelinePreparation, PrefetchesTheNewest48Frames) {
    for (const auto& [count, expected] : {std::pair{48, 48}, std::pair{49, 48}, std::pair{3, 3}}) {
        Harness h;
        QList<MemoryFrame> frames;
        for (int i = 0; i < count; ++i)
            frames << frameAt(i);
        h.model->prepareTimeline(newestFirst(frames));
        ASSERT_EQ(h.prefetchCounts.size(), 1u);
        EXPECT_EQ(h.prefetchCounts[0], expected) << count << " frames";
    }
}

TEST(TimelinePreparation, RerunsANonBlankSearchOverTheNewFrames) {
    Harness h;
    const MemoryFrame a = frameAt(1);
    h.model->prepareTimeline({a});
    h.type(QStringLiteral("invoice"));
    h.search.answer({a.id});
    ASSERT_EQ(h.search.frameCalls.size(), 1u);

    const MemoryFrame b = frameAt(2);
    h.model->prepareTimeline({b, a});
    h.scheduler.advance(0.25);
    ASSERT_EQ(h.search.frameCalls.size(), 2u) << "a new frame list searches again";
    h.search.answer({b.id, a.id});
    EXPECT_EQ(ids(h.model->searchMatches()), (QList<QUuid>{b.id, a.id}));

    h.model->setQuery(QStringLiteral("   "));
    h.model->prepareTimeline({b, a});
    h.scheduler.advance(1);
    EXPECT_EQ(h.search.frameCalls.size(), 2u) << "a blank query searches nothing";
}

TEST(TimelinePreparation, APresentationRequestMovesTheResetTokenOnce) {
    Harness h;
    h.model->consumePresentationRequest(false);
    EXPECT_EQ(h.model->presentationResetToken(), 0);
    h.model->consumePresentationRequest(true);
    h.model->consumePresentationRequest(false);
    EXPECT_EQ(h.model->presentationResetToken(), 1);
}

// -------------------------------------------------------------------------------------------
// Search flow

TEST(TimelineSearchFlow, ABurstOfKeystrokesRunsOneSearchForTheLastQuery) {
    Harness h;
    h.model->prepareTimeline({frameAt(1)});
    for (const char* query : {"a", "ab", "abc"}) {
        h.model->setQuery(QString::fromLatin1(query));
        h.scheduler.advance(0.1);
    }
    EXPECT_TRUE(h.search.frameCalls.empty());
    EXPECT_FALSE(h.model->isTimelineSearching()) << "waiting is not searching";
    h.scheduler.advance(0.15);
    ASSERT_EQ(h.search.frameCalls.size(), 1u);
    ASSERT_EQ(h.search.audioCalls.size(), 1u);
    EXPECT_EQ(h.search.frameCalls[0].query, QStringLiteral("abc"));
    EXPECT_EQ(h.search.frameCalls[0].limit, 240);
    EXPECT_EQ(h.search.audioCalls[0].limit, 240);
    EXPECT_TRUE(h.model->isTimelineSearching());
    EXPECT_EQ(h.payloadQueries.back(), QStringLiteral("abc"));

    // White space around the same words searches the trimmed text again.
    h.search.answer({});
    h.type(QStringLiteral(" abc "));
    ASSERT_EQ(h.search.frameCalls.size(), 2u);
    EXPECT_EQ(h.search.frameCalls[1].query, QStringLiteral("abc"));
}

TEST(TimelineSearchFlow, AStaleResultIsDropped) {
    Harness h;
    const MemoryFrame a = frameAt(1);
    const MemoryFrame b = frameAt(2);
    h.model->prepareTimeline({b, a});
    h.type(QStringLiteral("first"));
    h.type(QStringLiteral("second"));
    ASSERT_EQ(h.search.frameCalls.size(), 2u);
    // The first search's answer arrives after the second started.
    h.search.frameCalls[0].handler({a.id}, std::nullopt);
    h.search.audioCalls[0].handler({}, std::nullopt);
    EXPECT_TRUE(h.model->searchMatches().isEmpty());
    EXPECT_TRUE(h.model->isTimelineSearching());
    h.search.answer({b.id});
    EXPECT_EQ(ids(h.model->searchMatches()), QList<QUuid>{b.id});
    EXPECT_FALSE(h.model->isTimelineSearching());
}

TEST(TimelineSearchFlow, AnEmptyTrimmedQueryClearsAtOnceAndDropsTheSearchInFlight) {
    Harness h;
    const MemoryFrame a = frameAt(1, QStringLiteral("org.example.A"));
    const MemoryFrame b = frameAt(2, QStringLiteral("org.example.B"));
    h.model->prepareTimeline({b, a});
    h.type(QStringLiteral("word"));
    h.search.answer({a.id, b.id});
    h.model->setSelectedAppID(QStringLiteral("bundle:org.example.A"));
    const qsizetype payloadQueriesBefore = qsizetype(h.payloadQueries.size());

    h.type(QStringLiteral("words"));
    h.model->setQuery(QStringLiteral("  \t"));
    EXPECT_TRUE(h.model->searchMatches().isEmpty()) << "cleared without waiting for the pause";
    EXPECT_FALSE(h.model->selectedAppID());
    EXPECT_FALSE(h.model->isTimelineSearching());
    EXPECT_EQ(qsizetype(h.payloadQueries.size()), payloadQueriesBefore + 1) << "only \"words\" reached the cache";
    h.search.answer({a.id}); // the store answers the abandoned search
    EXPECT_TRUE(h.model->searchMatches().isEmpty());
    h.scheduler.advance(1);
    EXPECT_EQ(h.search.frameCalls.size(), 2u);
}

TEST(TimelineSearchFlow, PrefetchesTheFirstEightFrameResults) {
    for (const auto& [count, expected] : {std::pair{8, 8}, std::pair{9, 8}, std::pair{0, -1}}) {
        Harness h;
        QList<MemoryFrame> frames;
        for (int i = 0; i < count; ++i)
            frames << frameAt(i);
        h.model->prepareTimeline(newestFirst(frames.isEmpty() ? QList<MemoryFrame>{frameAt(99)} : frames));
        h.prefetchCounts.clear();
        h.type(QStringLiteral("frame"));
        h.search.answer(ids(frames));
        if (expected < 0) {
            EXPECT_TRUE(h.prefetchCounts.empty()) << "nothing to prefetch";
        } else {
            ASSERT_EQ(h.prefetchCounts.size(), 1u);
            EXPECT_EQ(h.prefetchCounts[0], expected) << count << " results";
        }
    }
}

TEST(TimelineSearchFlow, MapsDeduplicatesAndOrdersResultsNewestFirst) {
    Harness h(TimelineFrameExclusions{QStringLiteral("com.tovermil.Pastframe"), {}});
    const MemoryFrame old = frameAt(1, QStringLiteral("org.example.A"), QStringLiteral("Quarterly report"));
    const MemoryFrame nearCopy = frameAt(2, QStringLiteral("org.example.A"), QStringLiteral("quarterly   REPORT"));
    const MemoryFrame other = frameAt(3, QStringLiteral("org.example.B"), QStringLiteral("Quarterly report"));
    const MemoryFrame own = frameAt(4, QStringLiteral("com.tovermil.Pastframe"));
    h.model->prepareTimeline({own, other, nearCopy, old});
    h.type(QStringLiteral("report"));
    const PersistedAudioChunk chunk = chunkAt(3, 1); // same time as `other`
    // The store names a frame twice, an unknown one and the program's own window.
    h.search.answer({old.id, old.id, QUuid::createUuid(), own.id, nearCopy.id, other.id}, {chunk, chunk});
    h.search.answerLoad(); // the store holds neither the unknown frame nor, here, the program's own

    EXPECT_EQ(ids(h.model->searchMatches()), (QList<QUuid>{old.id, other.id}));
    QList<TimelineSearchResultID> shown;
    for (const TimelineSearchResult& result : h.model->filteredSearchResults())
        shown << result.id();
    EXPECT_EQ(shown, (QList<TimelineSearchResultID>{TimelineSearchResultID::frame(other.id),
                                                    TimelineSearchResultID::audio(chunk.id),
                                                    TimelineSearchResultID::frame(old.id)}))
        << "newest first, a frame ahead of a chunk of the same moment, each id once";
}

TEST(TimelineSearchFlow, HitsTheStripDoesNotHoldAreReadFromTheStoreWithoutTheProgramsOwn) {
    const QString ownIdentifier = QStringLiteral("com.tovermil.Pastframe");
    Harness h(TimelineFrameExclusions{ownIdentifier, {}});
    const MemoryFrame recent = frameAt(100, QStringLiteral("org.example.A"), QStringLiteral("tide table"));
    const MemoryFrame older = frameAt(1, QStringLiteral("org.example.B"), QStringLiteral("tide chart"));
    const MemoryFrame ownWindow = frameAt(2, ownIdentifier, QStringLiteral("tide settings"));
    h.search.stored = {older, ownWindow};
    h.model->prepareTimeline({recent});
    h.type(QStringLiteral("tide"));
    const QUuid unknown = QUuid::createUuid();
    h.search.answer({recent.id, ownWindow.id, unknown, older.id});
    ASSERT_EQ(h.search.loadCalls.size(), 1u);
    EXPECT_EQ(h.search.loadCalls.back().ids, (QList<QUuid>{ownWindow.id, unknown, older.id}));
    EXPECT_TRUE(h.model->isTimelineSearching()) << "the results wait for the stored frames";

    h.search.answerLoad();
    EXPECT_FALSE(h.model->isTimelineSearching());
    EXPECT_EQ(ids(h.model->searchMatches()), (QList<QUuid>{recent.id, older.id}));

    // A newer query wins over a look-up still under way.
    h.type(QStringLiteral("tides"));
    h.search.answer({older.id});
    h.type(QStringLiteral("tidal"));
    h.search.loadCalls.front().handler({older}, std::nullopt);
    h.search.answerLoad();
    EXPECT_TRUE(h.model->isTimelineSearching());
    h.search.answer({});
    EXPECT_TRUE(h.model->searchMatches().isEmpty());
}

TEST(TimelineSearchFlow, AFailedSearchReportsItsErrorAndKeepsTheOtherKind) {
    Harness h;
    const MemoryFrame a = frameAt(1);
    h.model->prepareTimeline({a});
    h.type(QStringLiteral("report"));
    const PersistedAudioChunk chunk = chunkAt(1, 2);
    h.search.answer({}, {chunk}, QStringLiteral("The store could not be read"));
    ASSERT_TRUE(h.model->searchError());
    EXPECT_EQ(*h.model->searchError(), QStringLiteral("The store could not be read"));
    EXPECT_EQ(h.model->filteredSearchResults().size(), 1);

    h.type(QStringLiteral("reports"));
    h.search.answer({a.id});
    EXPECT_FALSE(h.model->searchError()) << "the next good search clears the error";
}

TEST(TimelineSearchFlow, AFilterWhoseApplicationLeftTheResultsIsCleared) {
    Harness h;
    const MemoryFrame a = frameAt(1, QStringLiteral("org.example.A"));
    const MemoryFrame b = frameAt(2, QStringLiteral("org.example.B"));
    h.model->prepareTimeline({b, a});
    h.type(QStringLiteral("one"));
    h.search.answer({a.id, b.id});
    h.model->setSelectedAppID(QStringLiteral("bundle:org.example.B"));
    ASSERT_EQ(h.model->filteredSearchResults().size(), 1);
    h.model->submitSearch(); // hides the grid
    EXPECT_FALSE(h.model->showsSearchResults());

    h.type(QStringLiteral("two"));
    h.search.answer({a.id});
    EXPECT_FALSE(h.model->selectedAppID());
    EXPECT_TRUE(h.model->showsSearchResults());
    EXPECT_EQ(h.model->filteredSearchResults().size(), 1);
}

// -------------------------------------------------------------------------------------------
// Choosing a result

TEST(TimelineSearchSelection, ChoosingAFrameSendsANewSeekEachTimeAndHighlightsTheQuery) {
    Harness h;
    const MemoryFrame a = frameAt(1);
    h.model->prepareTimeline({a});
    h.type(QStringLiteral(" invoice "));
    h.search.answer({a.id});
    EXPECT_FALSE(h.model->highlightQuery()) << "no highlight while the grid shows";

    h.model->handleKey({Qt::Key_Down, {}}, 3);
    h.model->selectSearchResult(TimelineSearchResult::frame(a));
    ASSERT_TRUE(h.model->seekRequest());
    const QUuid firstRequest = h.model->seekRequest()->id;
    EXPECT_EQ(h.model->seekRequest()->frameID, a.id);
    EXPECT_FALSE(h.model->showsSearchResults());
    EXPECT_FALSE(h.model->keyboardFocusedResultID());
    EXPECT_EQ(h.model->query(), QStringLiteral(" invoice "));
    EXPECT_EQ(h.model->highlightQuery(), QStringLiteral("invoice"));
    EXPECT_EQ(h.model->stripInput({}).highlightQuery, QStringLiteral("invoice"));

    h.model->selectSearchResult(TimelineSearchResult::frame(a));
    EXPECT_NE(h.model->seekRequest()->id, firstRequest) << "the same result chosen twice moves twice";

    h.model->requestRefocus();
    EXPECT_TRUE(h.model->showsSearchResults()) << "the window becoming key brings the grid back";
}

TEST(TimelineSearchSelection, ATranscriptMovesToItsOwnFrameElseTheNearestWithinAMinute) {
    Harness h;
    const MemoryFrame early = frameAt(0);
    const MemoryFrame middle = frameAt(100);
    const MemoryFrame late = frameAt(110);
    h.model->prepareTimeline({late, middle, early});

    struct Case {
        const char* name;
        PersistedAudioChunk chunk;
        std::optional<QUuid> expected;
    };
    const std::vector<Case> cases{
        {"its own frame, though another is nearer", chunkAt(100, 10, early.id), early.id},
        {"own frame not held: the nearest", chunkAt(96, 2, QUuid::createUuid()), middle.id},
        {"exactly between two frames: the earlier", chunkAt(100, 10), middle.id},
        {"nearest frame 59 s away", chunkAt(165, 8), late.id},
        {"nothing within 60 s", chunkAt(175, 8), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h.model->frameForTranscript(c.chunk), c.expected) << c.name;

    const PersistedAudioChunk lonely = chunkAt(1000, 4);
    h.model->selectSearchResult(TimelineSearchResult::audio(lonely));
    EXPECT_FALSE(h.model->seekRequest()) << "nothing moves";
    EXPECT_TRUE(h.model->notice()) << "the user is told there is no frame";
    EXPECT_FALSE(h.model->focusedTranscriptID());

    const PersistedAudioChunk linked = chunkAt(100, 10, early.id);
    h.model->selectSearchResult(TimelineSearchResult::audio(linked));
    ASSERT_TRUE(h.model->seekRequest());
    EXPECT_EQ(h.model->seekRequest()->frameID, early.id);
    EXPECT_EQ(h.model->focusedTranscriptID(), linked.id);
    EXPECT_FALSE(h.model->notice());
}

TEST(TimelineSearchSelection, ReturnChoosesTheFocusedResultElseTheNewestElseNothing) {
    Harness h;
    const MemoryFrame older = frameAt(1);
    const MemoryFrame newer = frameAt(2);
    h.model->prepareTimeline({newer, older});

    h.type(QStringLiteral("x"));
    h.search.answer({});
    h.model->submitSearch();
    EXPECT_FALSE(h.model->seekRequest()) << "no results: nothing";

    h.type(QStringLiteral("xy"));
    h.search.answer({older.id, newer.id});
    h.model->submitSearch();
    ASSERT_TRUE(h.model->seekRequest());
    EXPECT_EQ(h.model->seekRequest()->frameID, newer.id) << "no focus: the newest";

    h.model->requestRefocus();
    h.model->handleKey({Qt::Key_Down, {}}, 1);
    h.model->handleKey({Qt::Key_Down, {}}, 1);
    ASSERT_EQ(h.model->keyboardFocusedResultID(), TimelineSearchResultID::frame(older.id));
    h.model->submitSearch();
    EXPECT_EQ(h.model->seekRequest()->frameID, older.id) << "the focused result";
}

// -------------------------------------------------------------------------------------------
// Keys

TEST(TimelineKeys, EscapeBacksOutOneLevelAtATime) {
    Harness h;
    const MemoryFrame a = frameAt(1);
    h.model->prepareTimeline({a});
    h.type(QStringLiteral("word"));
    h.search.answer({a.id});
    h.model->handleKey({Qt::Key_Down, {}}, 3);
    ASSERT_TRUE(h.model->keyboardFocusedResultID());

    const TimelineKeyPress escape{Qt::Key_Escape, Qt::ShiftModifier}; // with any modifiers
    EXPECT_EQ(h.model->handleKey(escape, 3), TimelineKeyOutcome::handled);
    EXPECT_FALSE(h.model->keyboardFocusedResultID());
    EXPECT_EQ(h.model->query(), QStringLiteral("word"));
    EXPECT_EQ(h.model->handleKey(escape, 3), TimelineKeyOutcome::handled);
    EXPECT_TRUE(h.model->query().isEmpty());
    EXPECT_TRUE(h.model->searchMatches().isEmpty());
    EXPECT_EQ(h.model->handleKey(escape, 3), TimelineKeyOutcome::hideWindow);

    h.model->setQuery(QStringLiteral(" ")); // a single space still counts as search state
    EXPECT_EQ(h.model->handleKey(escape, 3), TimelineKeyOutcome::handled);
    EXPECT_EQ(h.model->handleKey(escape, 3), TimelineKeyOutcome::hideWindow);
}

TEST(TimelineKeys, ArrowsStepTheStripOrMoveTheGridFocus) {
    Harness h;
    QList<MemoryFrame> frames;
    for (int i = 0; i < 7; ++i)
        frames << frameAt(i);
    h.model->prepareTimeline(newestFirst(frames));
    auto focusIndex = [&h]() -> int {
        const QList<TimelineSearchResult> results = h.model->filteredSearchResults();
        for (int i = 0; i < results.size(); ++i)
            if (h.model->keyboardFocusedResultID() == results[i].id())
                return i;
        return -1;
    };

    // Strip mode: no query.
    const QUuid before = QUuid::createUuid();
    EXPECT_EQ(h.model->handleKey({Qt::Key_Right, {}}, 3), TimelineKeyOutcome::handled);
    ASSERT_TRUE(h.model->relativeSeekRequest());
    EXPECT_EQ(h.model->relativeSeekRequest()->delta, 1);
    const QUuid firstStep = h.model->relativeSeekRequest()->id;
    EXPECT_EQ(h.model->handleKey({Qt::Key_Left, {}}, 3), TimelineKeyOutcome::handled);
    EXPECT_EQ(h.model->relativeSeekRequest()->delta, -1);
    EXPECT_NE(h.model->relativeSeekRequest()->id, firstStep);
    EXPECT_NE(h.model->relativeSeekRequest()->id, before);

    struct Case {
        const char* name;
        TimelineKeyPress press;
        TimelineKeyOutcome outcome;
    };
    for (const Case& c : std::vector<Case>{
             {"down in strip mode", {Qt::Key_Down, {}}, TimelineKeyOutcome::passed},
             {"up in strip mode", {Qt::Key_Up, {}}, TimelineKeyOutcome::passed},
             {"shift+right", {Qt::Key_Right, Qt::ShiftModifier}, TimelineKeyOutcome::passed},
             {"ctrl+left", {Qt::Key_Left, Qt::ControlModifier}, TimelineKeyOutcome::passed},
             {"alt+right", {Qt::Key_Right, Qt::AltModifier}, TimelineKeyOutcome::passed},
             {"meta+left", {Qt::Key_Left, Qt::MetaModifier}, TimelineKeyOutcome::passed},
             {"keypad right", {Qt::Key_Right, Qt::KeypadModifier}, TimelineKeyOutcome::handled},
             {"a letter", {Qt::Key_A, {}}, TimelineKeyOutcome::passed},
         })
        EXPECT_EQ(h.model->handleKey(c.press, 3), c.outcome) << c.name;

    // Grid mode: 7 results in 3 columns, newest first.
    h.type(QStringLiteral("frame"));
    h.search.answer(ids(frames));
    ASSERT_EQ(h.model->filteredSearchResults().size(), 7);
    EXPECT_EQ(h.model->handleKey({Qt::Key_Right, {}}, 3), TimelineKeyOutcome::passed) << "no focus: the caret moves";
    EXPECT_EQ(h.model->handleKey({Qt::Key_Up, {}}, 3), TimelineKeyOutcome::passed);
    const std::vector<std::pair<int, int>> moves{
        {Qt::Key_Down, 0}, {Qt::Key_Left, 0}, {Qt::Key_Right, 1},
        {Qt::Key_Down, 4}, {Qt::Key_Down, 6}, // the last row is short: clamped to the last result
        {Qt::Key_Up, 3},   {Qt::Key_Up, 0},
    };
    for (const auto& [key, index] : moves) {
        EXPECT_EQ(h.model->handleKey({key, {}}, 3), TimelineKeyOutcome::handled);
        EXPECT_EQ(focusIndex(), index) << "after key " << key;
    }
    EXPECT_EQ(h.model->handleKey({Qt::Key_Up, {}}, 3), TimelineKeyOutcome::handled);
    EXPECT_FALSE(h.model->keyboardFocusedResultID()) << "up from the first row leaves the grid";

    // A chosen result hides the grid: the arrows go to the field, never to the strip.
    h.model->submitSearch();
    const QUuid lastStep = h.model->relativeSeekRequest()->id;
    EXPECT_EQ(h.model->handleKey({Qt::Key_Right, {}}, 3), TimelineKeyOutcome::passed);
    EXPECT_EQ(h.model->relativeSeekRequest()->id, lastStep);
}

TEST(TimelineKeys, TheStripIsNotSteppedWithFewerThanTwoFramesOrWhilePreparing) {
    Harness h;
    h.model->prepareTimeline({frameAt(1)});
    EXPECT_EQ(h.model->handleKey({Qt::Key_Right, {}}, 3), TimelineKeyOutcome::passed);
    h.holdVisuals = true;
    h.model->prepareTimeline({frameAt(2), frameAt(1)});
    EXPECT_EQ(h.model->handleKey({Qt::Key_Right, {}}, 3), TimelineKeyOutcome::passed);
    EXPECT_FALSE(h.model->relativeSeekRequest());
}

TEST(TimelineGridColumns, FollowTheWidth) {
    for (const auto& [width, columns] : std::vector<std::pair<double, int>>{
             {0, 1}, {400, 1}, {805, 1}, {806, 2}, {1240, 3}, {1280, 3}, {1562, 4}, {1920, 4}, {3840, 10}})
        EXPECT_EQ(timelineGridColumnCount(width), columns) << width;
    // Before the window is laid out its width is not known: the screen's stands in.
    EXPECT_EQ(timelineGridReferenceWidth(std::nullopt, 1920.0), 1920.0);
    EXPECT_EQ(timelineGridReferenceWidth(0.0, 1920.0), 1920.0);
    EXPECT_EQ(timelineGridReferenceWidth(1562.0, 1920.0), 1562.0);
    EXPECT_EQ(timelineGridColumnCount(timelineGridReferenceWidth(std::nullopt, std::nullopt)), 3);
}

} // namespace
