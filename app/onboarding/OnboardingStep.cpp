#include "app/onboarding/OnboardingStep.h"

#include "engine/base/AppInfo.h"

namespace pastframe {

std::optional<OnboardingStep> onboardingStepFromRawValue(int raw) {
    if (raw < 0 || raw >= int(kOnboardingSteps.size()))
        return std::nullopt;
    return kOnboardingSteps[size_t(raw)];
}

QString onboardingStepTitle(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::intro:
        return QStringLiteral("Welcome to ") + AppInfo::displayName();
    case OnboardingStep::privacy:
        return QStringLiteral("Your Privacy");
    case OnboardingStep::screenRecording:
        return QStringLiteral("Screen Recording");
    case OnboardingStep::accessibility:
        return QStringLiteral("Accessibility");
    case OnboardingStep::microphone:
        return QStringLiteral("Microphone");
    case OnboardingStep::notifications:
        return QStringLiteral("Notifications");
    case OnboardingStep::model:
        return QStringLiteral("Transcription Model");
    }
    return {};
}

std::optional<PermissionKind> permissionOfStep(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::screenRecording:
        return PermissionKind::screenRecording;
    case OnboardingStep::accessibility:
        return PermissionKind::accessibility;
    case OnboardingStep::microphone:
        return PermissionKind::microphone;
    case OnboardingStep::notifications:
        return PermissionKind::notifications;
    default:
        return std::nullopt;
    }
}

} // namespace pastframe
