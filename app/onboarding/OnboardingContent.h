#pragma once

#include "app/onboarding/OnboardingStep.h"
#include "engine/TranscriptionModel.h"
#include "speech/TranscriptionModelManager.h"

#include <QString>
#include <array>
#include <optional>

namespace pastframe {

// One explanatory row of a page. A row names its symbol by a stable key ("lock.shield"); the window
// maps each key to an icon of the desktop's theme.
struct OnboardingInfoRow {
    QString symbolName;
    QString title;
    QString subtitle;
    friend bool operator==(const OnboardingInfoRow&, const OnboardingInfoRow&) = default;
};

// What decides the primary button's title.
struct OnboardingButtonState {
    OnboardingStep step = OnboardingStep::intro;
    bool isCurrentPermissionGranted = false;
    std::optional<TranscriptionModelManager::DownloadState> selectedModelDownloadState;
    bool isSelectedModelDownloaded = false;
    TranscriptionModel selectedModel = TranscriptionModel::englishBase;
    bool isOnLastStep = false;
};

// The texts and symbols of every page.
namespace OnboardingContent {

QString headerSymbol(OnboardingStep step);
QString stepSubtitle(OnboardingStep step);
std::array<OnboardingInfoRow, 3> stepRows(OnboardingStep step);
// What the user must do outside the program once a permission was refused; empty off the
// permission steps.
QString instructions(OnboardingStep step);
QString primaryButtonTitle(const OnboardingButtonState& state);
// What the model step says after a failed download: the reason and what to do.
QString downloadFailureText(const QString& reason);
QString modelSizeLabel(TranscriptionModel model);
// Said on the last step while finishing will turn Open on Login on.
QString openAtLoginNote();

} // namespace OnboardingContent
} // namespace pastframe
