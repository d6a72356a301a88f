#include "app/onboarding/OnboardingContent.h"

#include "engine/base/AppInfo.h"
#include "speech/TranscriptionModelCatalogue.h"

#include <algorithm>

namespace pastframe::OnboardingContent {

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QString name() {
    return AppInfo::displayName();
}
// Whole percent, never above 99 before the file is checked and in place.
int downloadPercent(double fraction) {
    if (!(fraction > 0))
        return 0;
    return std::min(99, int(fraction * 100));
}

} // namespace

QString headerSymbol(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::intro:
        return QStringLiteral("clock.arrow.circlepath");
    case OnboardingStep::privacy:
        return QStringLiteral("lock.shield");
    case OnboardingStep::screenRecording:
        return QStringLiteral("rectangle.on.rectangle");
    case OnboardingStep::accessibility:
        return QStringLiteral("hand.point.up.left");
    case OnboardingStep::microphone:
        return QStringLiteral("mic");
    case OnboardingStep::notifications:
        return QStringLiteral("bell");
    case OnboardingStep::model:
        return QStringLiteral("waveform");
    }
    return {};
}

QString stepSubtitle(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::intro:
        return name() + text(" gives you a searchable, on-device memory of everything you’ve seen and heard on your "
                             "computer. Let’s get set up.");
    case OnboardingStep::privacy:
        return name() + text(" runs its capture and indexing pipeline on-device. Here’s what data does, and "
                             "doesn’t, leave your computer.");
    case OnboardingStep::screenRecording:
        return name() + text(" needs this to capture local screenshots and run on-device OCR. Capture stays "
                             "disabled until this is enabled.");
    case OnboardingStep::accessibility:
        return text("This lets ") + name() +
               text(" detect private browser windows and add app and window context. If you keep private-browser "
                    "skipping on, browser capture is suppressed until this is enabled.");
    case OnboardingStep::microphone:
        return name() + text(" uses this to capture and transcribe audio on-device so you can search what you "
                             "heard. Audio capture stays disabled until this is enabled.");
    case OnboardingStep::notifications:
        return name() + text(" uses notifications to let you know when something needs your attention.");
    case OnboardingStep::model:
        return text("Audio search needs an on-device transcription model. Download the default model, or set it up "
                    "later in Settings: screen recording works without it.");
    }
    return {};
}

std::array<OnboardingInfoRow, 3> stepRows(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::intro:
        return {{{QStringLiteral("camera.viewfinder"), text("Searchable History"),
                  name() + text(" quietly captures your screen and transcribes audio in the background, so you can "
                                "search through everything you’ve seen, read, and heard on your computer.")},
                 {QStringLiteral("lock.shield"), text("Private by Design"),
                  text("Capture, OCR, and transcription all happen on-device. Your history is never uploaded and "
                       "never leaves your computer; the network is used only to download the speech model.")},
                 {QStringLiteral("checklist"), text("Quick Setup"),
                  text("We’ll walk through a few system permissions and download a transcription model. It only "
                       "takes a minute, and you can change everything later in Settings.")}}};
    case OnboardingStep::privacy:
        return {{{QStringLiteral("lock.laptopcomputer"), text("On-Device Pipeline"),
                  text("Capture, OCR, and transcription run locally. Only the derived text and images are saved to "
                       "this computer.")},
                 {QStringLiteral("waveform.path.ecg"), text("No Reporting by Default"),
                  text("Error reports are off unless whoever installed the program configured a reporting address. "
                       "Even then they carry no screenshots, text, transcripts or window titles.")},
                 {QStringLiteral("hand.raised"), text("No Content Egress"),
                  text("Your timeline is never uploaded, synced, or shared. It stays on disk, under your control.")}}};
    case OnboardingStep::screenRecording:
        return {{{QStringLiteral("camera.viewfinder"), text("Local Screenshots"),
                  text("Periodically captures what’s on your screen so ") + name() +
                      text(" can build a visual timeline you can scroll back through.")},
                 {QStringLiteral("text.viewfinder"), text("On-Device OCR"),
                  text("Reads the text in each captured frame locally, so you can search for anything you saw, even "
                       "inside images and apps without copyable text.")},
                 {QStringLiteral("lock.shield"), text("Stays on Your Computer"),
                  text("Screenshots are stored only on this device and are never uploaded or shared with anyone.")}}};
    case OnboardingStep::accessibility:
        return {{{QStringLiteral("macwindow"), text("Window Context"),
                  text("Tags each capture with the active app and window title, so your history is organized and "
                       "easy to filter by what you were working in.")},
                 {QStringLiteral("eye.slash"), text("Private Browsing"),
                  text("Detects private and incognito browser windows so ") + name() +
                      text(" can automatically skip capturing them.")},
                 {QStringLiteral("checkmark.shield"), text("Optional but Recommended"),
                  text("You can skip this, but private-window skipping and app context won’t work until it’s "
                       "enabled.")}}};
    case OnboardingStep::microphone:
        return {{{QStringLiteral("waveform"), text("On-Device Transcription"),
                  text("Audio is transcribed locally on your computer using the model you download next. Recordings "
                       "are never sent to a server.")},
                 {QStringLiteral("magnifyingglass"), text("Audio Search"),
                  text("Once transcribed, you can search for anything that was said in a meeting, call, video, or "
                       "podcast and jump back to that exact point.")},
                 {QStringLiteral("lock.shield"), text("Private by Default"),
                  text("Audio is processed in the moment and stored only as transcribed text on this device.")}}};
    case OnboardingStep::notifications:
        return {{{QStringLiteral("checkmark.shield"), text("Permission Changes"),
                  text("Know when system access changes so ") + name() + text(" can keep capturing normally.")},
                 {QStringLiteral("exclamationmark.bubble"), text("Attention Needed"),
                  text("Find out right away when a permission is revoked or a setting needs your action to keep "
                       "capturing.")},
                 {QStringLiteral("bell.badge"), text("Quiet by Default"),
                  name() + text(" only notifies you about things that matter, and you can fine-tune or turn these "
                                "off anytime in Settings.")}}};
    case OnboardingStep::model:
        return {{{QStringLiteral("waveform"), text("OpenAI Whisper"),
                  text("The default model only supports English and is the fastest to run. You can download "
                       "additional models for more languages later in Settings.")},
                 {QStringLiteral("cpu"), text("Runs Entirely On Device"),
                  text("The model runs locally using your computer’s hardware, so transcription works even when "
                       "you’re offline and nothing is sent to the cloud.")},
                 {QStringLiteral("arrow.down.circle"), text("One-Time Download"),
                  text("Download the model now to enable on-device audio transcription. It’s saved locally, so you "
                       "only need to do this once.")}}};
    }
    return {};
}

QString instructions(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::screenRecording:
        return text("Screen recording works only in an X11 session; Wayland does not let programs read the "
                    "screen. Log out, choose an X11 (Xorg) session on the login screen, log back in, then press "
                    "Request Access again.");
    case OnboardingStep::accessibility:
        return text("No accessibility bus (AT-SPI) answers. Install the at-spi2-core package, switch assistive "
                    "technologies on, log in again and press Request Access. Or Skip: browser windows are then not "
                    "recorded.");
    case OnboardingStep::microphone:
        return text("No microphone was found. Connect one, or make sure PulseAudio (or PipeWire with its "
                    "PulseAudio service) is running and lists an input device, then press Request Access again. Or "
                    "press Skip to record without the microphone.");
    case OnboardingStep::notifications:
        return text("No notification service is running. Start your desktop’s notification daemon (for example "
                    "dunst or notification-daemon), then press Request Access again. Or press Skip: you are then not "
                    "told when recording pauses.");
    default:
        return {};
    }
}

QString downloadFailureText(const QString& reason) {
    return text("The download failed. ") + reason +
           text(" Or press Set Up Later: audio recording stays off until a model is installed in Settings.");
}

QString openAtLoginNote() {
    return text("Finishing also turns on Open on Login, so ") + name() +
           text(" starts when you log in; turn it off in Settings, General.");
}

QString modelSizeLabel(TranscriptionModel model) {
    return TranscriptionModelCatalogue::downloadSize(model);
}

QString primaryButtonTitle(const OnboardingButtonState& state) {
    QString title;
    switch (state.step) {
    case OnboardingStep::intro:
        title = QStringLiteral("Get Started");
        break;
    case OnboardingStep::privacy:
        title = QStringLiteral("Continue");
        break;
    case OnboardingStep::screenRecording:
    case OnboardingStep::accessibility:
    case OnboardingStep::microphone:
    case OnboardingStep::notifications:
        title = state.isCurrentPermissionGranted ? QStringLiteral("Continue") : QStringLiteral("Request Access");
        break;
    case OnboardingStep::model:
        if (state.selectedModelDownloadState &&
            state.selectedModelDownloadState->kind == TranscriptionModelManager::DownloadState::Kind::downloading)
            title = text("Downloading… %1%").arg(downloadPercent(state.selectedModelDownloadState->progress));
        else if (state.isSelectedModelDownloaded)
            title = QStringLiteral("Continue");
        else if (state.selectedModelDownloadState)
            title = QStringLiteral("Retry Download");
        else
            title = QStringLiteral("Download ") + modelSizeLabel(state.selectedModel);
        break;
    }
    if (state.isOnLastStep && title == QLatin1String("Continue"))
        return QStringLiteral("Finish");
    return title;
}

} // namespace pastframe::OnboardingContent
