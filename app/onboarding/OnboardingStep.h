#pragma once

#include "capture/dbus/PermissionKind.h"

#include <QString>
#include <array>
#include <optional>

namespace pastframe {

// The onboarding's pages, in the order the flow walks them (raw values 0-6).
enum class OnboardingStep { intro, privacy, screenRecording, accessibility, microphone, notifications, model };

inline constexpr std::array<OnboardingStep, 7> kOnboardingSteps = {
    OnboardingStep::intro,         OnboardingStep::privacy,    OnboardingStep::screenRecording,
    OnboardingStep::accessibility, OnboardingStep::microphone, OnboardingStep::notifications,
    OnboardingStep::model};

std::optional<OnboardingStep> onboardingStepFromRawValue(int raw);
// The header title; also names the step in log lines.
QString onboardingStepTitle(OnboardingStep step);
// The permission a step asks for; none on intro, privacy and model.
std::optional<PermissionKind> permissionOfStep(OnboardingStep step);

} // namespace pastframe
