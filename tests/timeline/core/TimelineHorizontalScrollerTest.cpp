#include "timeline/core/TimelineHorizontalScroller.h"
#include "tests/timeline/core/StripFixtures.h"
#include "timeline/core/TimelineCoreView.h"

#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

class TimelineHorizontalScrollerTest : public ::testing::Test {
protected:
    StripHarness harness;
    TimelineStripInput input;

    void SetUp() override { input.frames = stripFrames(10); }

    std::unique_ptr<TimelineHorizontalScroller> make(std::optional<TimelineAppliedSignals> previous = {}) {
        return std::make_unique<TimelineHorizontalScroller>(input, harness.services(), previous);
    }
    void seek(qsizetype index) { input.seekRequest = TimelineSeekRequest{QUuid::createUuid(), input.frames[index].id}; }
    void step(int delta) { input.relativeSeekRequest = TimelineSeekRelativeRequest{QUuid::createUuid(), delta}; }
};

} // namespace

TEST_F(TimelineHorizontalScrollerTest, AppliesEachSignalOnceHoweverOftenTheWindowUpdates) {
    auto strip = make();
    TimelineCoreView& core = strip->coreView();
    EXPECT_EQ(core.focusedIndex(), 9);

    seek(3);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 3);
    core.focusFrame(6); // the user scrubs; the same request must not pull the strip back
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 6);

    step(-1);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 5);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 5);

    input.resetToken += 1;
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 9);
    EXPECT_EQ(core.floatIndex(), 9);

    // A second request for the same frame is a new request.
    input.seekRequest = TimelineSeekRequest{QUuid::createUuid(), input.frames[3].id};
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 3);
}

TEST_F(TimelineHorizontalScrollerTest, RecordsSignalsThatCannotMove) {
    input.frames = {};
    auto strip = make();
    TimelineCoreView& core = strip->coreView();
    input.resetToken = 5;
    step(+1);
    strip->apply(input);
    input.frames = stripFrames(10);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 9);
    core.focusFrame(2);
    strip->apply(input); // neither the token nor the step made while empty applies now
    EXPECT_EQ(core.focusedIndex(), 2);

    input.seekRequest = TimelineSeekRequest{QUuid::createUuid(), QUuid::createUuid()}; // not in the list
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 2);
    input.frames.append(stripFrame(100));
    input.seekRequest->frameID = input.frames.last().id; // same id: still applied, not looked up again
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 2);
    input.seekRequest->id = QUuid::createUuid();
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 10);
}

TEST_F(TimelineHorizontalScrollerTest, StepsClampAtBothEndsAndLaterSignalsWinInOneUpdate) {
    auto strip = make();
    TimelineCoreView& core = strip->coreView();
    core.focusFrame(0);
    harness.clock.advance(7200);
    step(-1);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 0);
    EXPECT_EQ(core.playheadLabelText(), QStringLiteral("3 hours ago")); // re-shown, label refreshed

    input.resetToken += 1;
    seek(4);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 4); // reset, then the seek

    seek(4);
    step(+1);
    core.focusFrame(8);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 5); // seek, then one step from it

    step(+20);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 9);
}

TEST_F(TimelineHorizontalScrollerTest, ARebuiltStripDoesNotReplayOldRequests) {
    seek(2);
    step(-1);
    input.resetToken = 42;
    // Rebuilt while the window still holds its last result choice and arrow press.
    auto strip = make();
    TimelineCoreView& core = strip->coreView();
    EXPECT_EQ(core.focusedIndex(), 9);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 9);
    step(-1);
    strip->apply(input);
    EXPECT_EQ(core.focusedIndex(), 8); // a new press still moves it
}

TEST_F(TimelineHorizontalScrollerTest, ARebuiltStripAppliesWhatThePreviousStripNeverSaw) {
    seek(2);
    auto first = make();
    first->apply(input);
    const TimelineAppliedSignals applied = first->appliedSignals();
    first.reset();

    // While no strip existed, the user stepped: that step is new, the seek is not.
    step(-3);
    auto second = make(applied);
    EXPECT_EQ(second->coreView().focusedIndex(), 6);
    second->apply(input);
    EXPECT_EQ(second->coreView().focusedIndex(), 6);

    // With the previous strip's word, a seek it already applied is not replayed either.
    auto third = make(second->appliedSignals());
    EXPECT_EQ(third->coreView().focusedIndex(), 9);
}
