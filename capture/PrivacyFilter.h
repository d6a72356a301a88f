#pragma once

#include "engine/CaptureContext.h"

#include <QSet>
#include <QString>
#include <functional>

namespace pastframe {

class OstrelSettings;

// The two settings the privacy decision reads, as they stand at the moment of the decision.
struct PrivacySettings {
    // The user's excluded applications, joined with the built-in password managers when enabled.
    QSet<QString> effectiveExcludedBundleIdentifiers;
    bool excludePrivateBrowsing = true;
};

// Decides whether the application in front must not be captured. The settings are read afresh
// through the callback at every decision, so a change in the settings window applies at once. A
// window that serves a window nothing is known of (CaptureContext::servesUnknownWindow) is not
// captured while private windows or any applications are left out: it may serve either.
class PrivacyFilter {
public:
    using SettingsSource = std::function<PrivacySettings()>;

    explicit PrivacyFilter(SettingsSource settings);
    // The source reading the engine's settings object, which must outlive the filter.
    static SettingsSource readingSettings(const OstrelSettings& settings);

    bool shouldSuppressCapture(const CaptureContext& context) const;

private:
    SettingsSource m_settings;
};

} // namespace pastframe
