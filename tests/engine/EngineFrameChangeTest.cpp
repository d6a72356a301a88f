// The second look at a near-duplicate: a frame whose signature is within the tolerance is still
// kept when the finer comparison with the last kept frame sees new content.
#include "tests/engine/EngineHarness.h"

using namespace pastframe;
using namespace pastframe::testing;

namespace {

QColor grey(int level) {
    return QColor(level, level, level);
}

struct ChangeRow {
    const char* name;
    uint64_t signature; // of the second screenshot; the first is 0, the tolerance 4
    int greyLevel;      // of the second screenshot; the first is 100, the fake sees a move of 50
    bool kept;
};

class FrameChangeTable : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(FrameChangeTable, ANearDuplicateIsKeptOnlyWhenTheFinerComparisonSeesNewContent) {
    const ChangeRow row = GetParam();
    EngineHarness h;
    h.frameChange->threshold = 50;
    h.capturer->images = {signedImage(0, grey(100)), signedImage(row.signature, grey(row.greyLevel))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    ASSERT_EQ(h.engine->frames().size(), 1);
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), row.kept ? 2 : 1);
    EXPECT_EQ(h.engine->duplicateSkipCount(), row.kept ? 0 : 1) << "the counter counts what is dropped";
    EXPECT_EQ(h.ocr->calls, row.kept ? 2 : 1);
    EXPECT_EQ(h.engine->lastSignature()->value, row.kept ? row.signature : 0u)
        << "the signature of the kept frame stays what is stored and compared";
    EXPECT_EQ(h.engine->runState(), row.kept ? OstrelRunState::capturing() : OstrelRunState::skippedDuplicate());
}

INSTANTIATE_TEST_SUITE_P(Decisions, FrameChangeTable,
                         ::testing::Values(ChangeRow{"SameSignatureSamePicture", 0, 100, false},
                                           ChangeRow{"NearSignatureSmallChange", 0xF, 140, false},
                                           ChangeRow{"NearSignatureNewContent", 0xF, 150, true},
                                           ChangeRow{"SameSignatureNewContent", 0, 200, true},
                                           ChangeRow{"FarSignatureSamePicture", 0x1F, 100, true}),
                         [](const ::testing::TestParamInfo<ChangeRow>& info) { return std::string(info.param.name); });

TEST(EngineFrameChange, TheReferenceIsTheLastKeptFrameSoSmallChangesAddUp) {
    EngineHarness h;
    h.frameChange->threshold = 50;
    // 40 levels from the kept frame (dropped), then 80 from it though only 40 from the screenshot
    // before (kept), then 40 from that new reference (dropped).
    h.capturer->images = {signedImage(0, grey(100)), signedImage(0, grey(140)), signedImage(0, grey(180)),
                          signedImage(0, grey(220))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 1);
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 2) << "compared with the kept frame, not the dropped screenshot";
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 2) << "the frame kept by the finer comparison is the new reference";
    EXPECT_EQ(h.engine->duplicateSkipCount(), 2);
}

TEST(EngineFrameChange, AfterAStartOverStoredHistoryTheFirstFrameIsKeptAndPagesThatLookAlikeAreToldApart) {
    // The loaded frame has no grid; its signature is that of every screenshot below, as pages of
    // one site or a page scrolled by a paragraph look alike to 64 cells.
    EngineHarness h;
    h.store->storedFrames = {storedFrame(addingSeconds(h.clock->now(), -60), 0)};
    h.capturer->images = {signedImage(0, grey(30)), signedImage(0, grey(30)), signedImage(0, grey(200)),
                          signedImage(0, grey(200))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    ASSERT_EQ(h.engine->frames().size(), 2)
        << "never judged by the signature alone: kept, and its grid is the reference";
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 2) << "the same picture is a duplicate";
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 3) << "the same signature with new content is kept";
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 3);
    EXPECT_EQ(h.engine->duplicateSkipCount(), 2);
}

TEST(EngineFrameChange, TheGridIsMadeOnTheCaptureThreadOncePerScreenshot) {
    EngineHarness h;
    h.capturer->images = {signedImage(0, grey(10)), signedImage(0, grey(10)), signedImage(0, grey(90)),
                          signedImage(0, grey(90))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    for (int i = 0; i < 3; ++i)
        h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.frameChange->describeCalls, 4);
    EXPECT_EQ(h.frameChange->comparisons, 3) << "every screenshot after the first kept one is compared";
    EXPECT_FALSE(h.frameChange->ranOnGuiThread);
}

TEST(EngineFrameChange, WithoutAComparisonTheSignatureAloneDecides) {
    EngineHarness h;
    h.frameChangeToGive = nullptr;
    h.capturer->images = {signedImage(0, grey(0)), signedImage(0, grey(255))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 1);
    EXPECT_EQ(h.engine->duplicateSkipCount(), 1);
}

} // namespace
