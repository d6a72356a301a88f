// What the capture errors tell a Linux user: every text names what exists on this desktop.
#include "capture/AudioCaptureError.h"
#include "capture/x11/X11CaptureError.h"
#include "engine/OstrelCaptureError.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

using namespace pastframe;

namespace {

// Names of another platform's frameworks and settings.
const QStringList kForeignWords{QStringLiteral("ScreenCaptureKit"),
                                QStringLiteral("System Settings"),
                                QStringLiteral("System Preferences"),
                                QStringLiteral("macOS"),
                                QStringLiteral("Screen & System Audio Recording"),
                                QStringLiteral("AVFoundation"),
                                QStringLiteral("Core Audio")};

QStringList textsOf(const Error& error) {
    return {error.description(), error.recoverySuggestion().value_or(QString())};
}

} // namespace

TEST(CaptureErrorTexts, NameWhatExistsOnLinux) {
    std::vector<QStringList> texts;
    for (int code = 0; code <= int(AudioCaptureError::Code::streamEnded); ++code)
        texts.push_back(textsOf(AudioCaptureError(AudioCaptureError::Code(code), QStringLiteral("reason"))));
    for (int code = 0; code <= int(OstrelCaptureError::Code::fingerprintFailed); ++code) {
        texts.push_back(textsOf(OstrelCaptureError(OstrelCaptureError::Code(code))));
        texts.push_back(textsOf(x11::X11UnavailableError(OstrelCaptureError::Code(code), QStringLiteral("reason"))));
    }
    for (const QStringList& pair : texts)
        for (const QString& text : pair)
            for (const QString& word : kForeignWords)
                EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive)) << text.toStdString();

    // The two that named the other platform's capture framework say what is missing here.
    EXPECT_TRUE(AudioCaptureError(AudioCaptureError::Code::noShareableContent).description().contains("PulseAudio"));
    EXPECT_TRUE(OstrelCaptureError(OstrelCaptureError::Code::noShareableDisplay).description().contains("X server"));
    EXPECT_TRUE(OstrelCaptureError(OstrelCaptureError::Code::screenRecordingPermissionRequired)
                    .recoverySuggestion()
                    ->contains("X11"));
}
