#include "capture/PrivacyFilter.h"

#include "engine/ApplicationExclusions.h"
#include "engine/OstrelSettings.h"
#include "engine/base/AppLogger.h"

namespace pastframe {

PrivacyFilter::PrivacyFilter(SettingsSource settings) : m_settings(std::move(settings)) {}

PrivacyFilter::SettingsSource PrivacyFilter::readingSettings(const OstrelSettings& settings) {
    return [&settings] {
        return PrivacySettings{settings.effectiveExcludedBundleIdentifiers(), settings.excludePrivateBrowsing()};
    };
}

bool PrivacyFilter::shouldSuppressCapture(const CaptureContext& context) const {
    const PrivacySettings settings = m_settings ? m_settings() : PrivacySettings{};
    // Private first, so a private window of an excluded browser is logged as private.
    if (context.isPrivateBrowsing && settings.excludePrivateBrowsing) {
        qCDebug(AppLogger::privacy()) << "Suppressing capture for active private browser window";
        return true;
    }
    const ApplicationExclusions::ExcludedApplications excluded(settings.effectiveExcludedBundleIdentifiers);
    if (excluded.excludesWindow(context.appBundleIdentifier, context.appInstanceName) ||
        excluded.excludesAny(context.servedApplications)) {
        // Unnamed at every level: the log must not list the user's password managers.
        qCDebug(AppLogger::privacy()) << "Suppressing capture for excluded app";
        return true;
    }
    // Fail closed while anything is left out: it may have served an excluded or a private window.
    if (context.servesUnknownWindow && (settings.excludePrivateBrowsing || !excluded.isEmpty())) {
        qCDebug(AppLogger::privacy()) << "Suppressing capture for a dialog whose window is not known";
        return true;
    }
    return false;
}

} // namespace pastframe
