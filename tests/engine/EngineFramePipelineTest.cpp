// The frame pipeline: duplicate test against the last stored frame, the stored frame's fields,
// what a store failure leaves behind, and the compact published list.
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"

#include <QLoggingCategory>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// Signatures `bits` bits apart from 0.
uint64_t bitsSet(int bits) {
    return bits >= 64 ? ~0ULL : ((1ULL << bits) - 1);
}

struct DuplicateRow {
    qint64 tolerance;
    int distance;
    bool dropped;
};

class DuplicateTable : public ::testing::TestWithParam<DuplicateRow> {};

TEST_P(DuplicateTable, ADistanceUpToTheToleranceDrops) {
    const DuplicateRow row = GetParam();
    EngineHarness h;
    h.settings->setDuplicateTolerance(row.tolerance);
    h.capturer->images = {signedImage(0), signedImage(bitsSet(row.distance))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    ASSERT_EQ(h.engine->frames().size(), 1) << "the first frame with no history is always kept";
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), row.dropped ? 1 : 2);
    EXPECT_EQ(h.engine->duplicateSkipCount(), row.dropped ? 1 : 0);
    EXPECT_EQ(h.engine->runState(), row.dropped ? OstrelRunState::skippedDuplicate() : OstrelRunState::capturing());
    EXPECT_EQ(h.ocr->calls, row.dropped ? 1 : 2) << "a duplicate is not recognised";
}

INSTANTIATE_TEST_SUITE_P(Tolerances, DuplicateTable,
                         ::testing::Values(DuplicateRow{4, 4, true}, DuplicateRow{4, 5, false},
                                           DuplicateRow{0, 0, true}, DuplicateRow{0, 1, false},
                                           DuplicateRow{16, 16, true}, DuplicateRow{16, 17, false}));

TEST(EngineFramePipeline, DriftIsMeasuredAgainstTheLastStoredFrameNotThePreviousScreenshot) {
    EngineHarness h;
    // 2, 3 and then 5 bits away from the stored frame; each only 1-2 bits from the screenshot before.
    h.capturer->images = {signedImage(0), signedImage(bitsSet(2)), signedImage(bitsSet(3)), signedImage(bitsSet(5))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    const Date firstDate = *h.engine->lastCaptureDate();
    h.advance(2.0);
    h.advance(2.0);
    EXPECT_EQ(h.engine->duplicateSkipCount(), 2);
    EXPECT_EQ(h.engine->frames().size(), 1);
    EXPECT_GT(*h.engine->lastCaptureDate(), firstDate) << "duplicates advance the last capture date";
    EXPECT_EQ(h.engine->lastSignature()->value, 0u) << "a dropped frame never becomes the reference";
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.engine->lastSignature()->value, bitsSet(5));
}

TEST(EngineFramePipeline, TheStoredFrameCarriesTheSnapshotTextAndContextAndIsPublishedCompact) {
    EngineHarness h;
    h.capturer->images = {signedImage(0)};
    h.capturer->displayID = 5;
    h.capturer->layout.windows = {{QRect(2, 2, 20, 10), QRegion(2, 2, 20, 10), QStringLiteral("XTerm")}};
    h.capturer->layout.masked = QRegion(24, 0, 8, 20);
    h.ocr->result.text = QStringLiteral("Quarterly report");
    h.ocr->result.regions = {
        OCRRegion{QUuid::createUuid(), QStringLiteral("Quarterly report"), QRectF(0.1, 0.2, 0.3, 0.1), 0.9}};
    h.settings->setIncludeCursor(true);
    h.build();
    h.engine->startScreenCapture();
    h.tick();

    ASSERT_EQ(h.engine->frames().size(), 1);
    const MemoryFrame& frame = h.engine->frames().first();
    EXPECT_EQ(frame.text, QStringLiteral("Quarterly report"));
    EXPECT_EQ(frame.regions.size(), 1);
    EXPECT_EQ(frame.context.appBundleIdentifier, QStringLiteral("firefox"));
    EXPECT_EQ(frame.capturedAt, h.clock->now());
    EXPECT_EQ(frame.pixelSize, QSizeF(32, 20));
    EXPECT_EQ(frame.displayName, QStringLiteral("Main Display"));
    EXPECT_TRUE(frame.image.isNull()) << "the published list holds no decoded picture";
    EXPECT_FALSE(frame.thumbnailJPEG.isEmpty());
    EXPECT_EQ(frame.decodedImage().size(), QSize(32, 20));
    EXPECT_TRUE(h.capturer->lastIncludeCursor);
    EXPECT_TRUE(h.capturer->lastExcluded.contains(QStringLiteral("KeePassXC"))) << "built-in password managers";
    EXPECT_EQ(h.store->count("persistFrame"), 1);
    EXPECT_EQ(h.ocr->lastLayout, h.capturer->layout) << "the recogniser reads the windows the capturer saw";
}

// The window's context is read before the screenshot. The user may go to another page of the same
// site meanwhile: the frame carries what still holds once the screenshot is taken, never the address
// of the page before.
TEST(EngineFramePipeline, TheFrameCarriesTheContextAsItStillHoldsAfterTheScreenshot) {
    EngineHarness h;
    h.capturer->images = {signedImage(0), signedImage(bitsSet(30))};
    const QString alpha = QStringLiteral("http://127.0.0.1:8377/alpha.html");
    h.context->context.windowTitle = QStringLiteral("Twin Page");
    h.context->context.browserURL = alpha;
    std::atomic<bool> navigated = false;
    h.capturer->beforeAnswer = [&] { navigated = true; };
    h.context->confirm = [&](CaptureContext read) {
        if (navigated)
            read.browserURL.reset();
        return read;
    };
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    ASSERT_EQ(h.engine->frames().size(), 1);
    EXPECT_EQ(h.engine->frames().first().context.browserURL, std::nullopt);
    EXPECT_EQ(h.engine->frames().first().context.windowTitle, QStringLiteral("Twin Page"));
    EXPECT_EQ(h.engine->frames().first().context.appBundleIdentifier, QStringLiteral("firefox"));

    // Nothing changed during the next one.
    h.capturer->beforeAnswer = [&] { navigated = false; };
    h.advance(2.0);
    ASSERT_EQ(h.engine->frames().size(), 2);
    EXPECT_EQ(h.engine->frames().first().context.browserURL, alpha);
    EXPECT_EQ(h.context->confirmsOnGuiThread, 0) << "it may wait for the browser: never on the GUI thread";
}

TEST(EngineFramePipeline, AStoreErrorLeavesTheHistoryAndTheReferenceAsTheyWere) {
    EngineHarness h;
    h.capturer->images = {signedImage(0), signedImage(bitsSet(30))};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    const Date stored = *h.engine->lastCaptureDate();
    h.store->failures.insert(QStringLiteral("persistFrame"), QStringLiteral("disk full"));
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), 1);
    EXPECT_EQ(h.engine->lastSignature()->value, 0u);
    EXPECT_EQ(*h.engine->lastCaptureDate(), stored);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::failed(QStringLiteral("disk full")));
    EXPECT_FALSE(h.engine->isCaptureLoopRunning());
}

TEST(EngineFramePipeline, AFrameWithoutSignatureFailsWithTheFingerprintError) {
    EngineHarness h;
    h.capturer->images = {QImage(8, 8, QImage::Format_RGB32)}; // carries no signature text
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    EXPECT_EQ(h.engine->runState(),
              OstrelRunState::failed(OstrelCaptureError(OstrelCaptureError::Code::fingerprintFailed).description()));
    EXPECT_EQ(h.ocr->calls, 0);
}

TEST(EngineFramePipeline, EveryStoredFrameStaysPublishedNewestFirstUntilRetention) {
    EngineHarness h;
    h.capturer->images.clear();
    for (int i = 0; i < 6; ++i)
        h.capturer->images.push_back(signedImage(i % 2 ? bitsSet(20) : 0));
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    for (int i = 0; i < 5; ++i)
        h.advance(2.0);
    ASSERT_EQ(h.engine->frames().size(), 6);
    for (int i = 1; i < 6; ++i)
        EXPECT_GT(h.engine->frames()[i - 1].capturedAt, h.engine->frames()[i].capturedAt);
}

} // namespace

namespace {

TEST(EngineFramePipeline, ATickIsTracedWithItsFourStepsAlsoWithReportingOff) {
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.performance.debug=true"));
    LogCapture logs;
    EngineHarness h;
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    QLoggingCategory::setFilterRules(QString());
    const QString lines = logs.messages(QStringLiteral("com.tovermil.Pastframe.performance")).join('\n');
    for (const char* step :
         {"ostrel.capture.screen", "ostrel.capture.fingerprint", "ostrel.capture.ocr", "ostrel.capture.persist"})
        EXPECT_TRUE(lines.contains(QStringLiteral("end span")) && lines.contains(QLatin1String(step)))
            << step << "\n"
            << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("end transaction"))) << lines.toStdString();
}

} // namespace
