#include "engine/AudioSource.h"
#include "engine/CaptureContext.h"
#include "engine/OCRRegion.h"
#include "engine/OstrelCaptureError.h"
#include "engine/OstrelRunState.h"

#include <gtest/gtest.h>

using namespace pastframe;

TEST(OstrelRunState, EqualityComparesFailureMessages) {
    EXPECT_EQ(OstrelRunState::failed("a"), OstrelRunState::failed("a"));
    EXPECT_NE(OstrelRunState::failed("a"), OstrelRunState::failed("b"));
    EXPECT_NE(OstrelRunState::failed(""), OstrelRunState::idle());
    EXPECT_EQ(OstrelRunState(), OstrelRunState::idle());
    EXPECT_NE(OstrelRunState::capturing(), OstrelRunState::recognizing());
}

TEST(OstrelRunState, StatusTexts) {
    const std::pair<OstrelRunState, const char*> cases[] = {
        {OstrelRunState::idle(), "Idle"},
        {OstrelRunState::permissionsRequired(), "Permissions required"},
        {OstrelRunState::capturing(), "Capturing"},
        {OstrelRunState::recognizing(), "Reading text"},
        {OstrelRunState::skippedDuplicate(), "Skipped duplicate"},
        {OstrelRunState::skippedPrivate(), "Skipped private app"},
        {OstrelRunState::deferredForPower(), "Paused on battery"},
        {OstrelRunState::deferredForLockScreen(), "Paused while locked"},
        {OstrelRunState::modelRequired(), "Transcription model required"},
        {OstrelRunState::failed("disk full"), "Needs attention"},
    };
    for (const auto& [state, text] : cases)
        EXPECT_EQ(state.statusText(), QString::fromUtf8(text));
}

TEST(OstrelCaptureError, DescriptionsAndSuggestions) {
    using Code = OstrelCaptureError::Code;
    EXPECT_EQ(OstrelCaptureError(Code::screenRecordingPermissionRequired).description(),
              "Screen Recording permission is required before Pastframe can capture your display.");
    EXPECT_TRUE(OstrelCaptureError(Code::screenRecordingPermissionRequired).recoverySuggestion().has_value());
    for (auto code : {Code::noShareableDisplay, Code::emptyDisplayImage, Code::fingerprintFailed})
        EXPECT_FALSE(OstrelCaptureError(code).recoverySuggestion().has_value());
    EXPECT_EQ(OstrelCaptureError(Code::fingerprintFailed).code(), 3);
}

TEST(AudioSource, RawValuesAreExact) {
    EXPECT_EQ(audioSourceFromRawValue("system"), AudioSource::system);
    EXPECT_EQ(audioSourceFromRawValue("microphone"), AudioSource::microphone);
    for (const char* raw : {"Microphone", " system", ""})
        EXPECT_FALSE(audioSourceFromRawValue(QString::fromUtf8(raw)).has_value()) << raw;
    EXPECT_EQ(qHash(AudioSource::system), qHash(QStringLiteral("system")));
}

TEST(CaptureContext, AbsentDiffersFromEmpty) {
    CaptureContext a;
    CaptureContext b;
    b.windowTitle = QString();
    EXPECT_NE(a, b);
    EXPECT_EQ(CaptureContext::empty(), CaptureContext{});
}

TEST(OCRRegion, DifferentIdsAreDifferentRegions) {
    OCRRegion a{QUuid::createUuid(), "text", QRectF(0, 0, 1, 1), 0.5};
    OCRRegion b = a;
    EXPECT_EQ(a, b);
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
}
