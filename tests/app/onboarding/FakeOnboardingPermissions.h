#pragma once

#include "app/onboarding/OnboardingPermissions.h"

#include <deque>
#include <map>
#include <vector>

namespace pastframe::testing {

// Permissions the test grants or refuses. Answers the flow expects later wait in a queue until the
// test delivers them, so a late answer can be staged.
class FakeOnboardingPermissions final : public OnboardingPermissions {
public:
    std::map<PermissionKind, bool> granted = {{PermissionKind::screenRecording, false},
                                              {PermissionKind::accessibility, false},
                                              {PermissionKind::microphone, false},
                                              {PermissionKind::notifications, false}};
    std::map<PermissionKind, int> requests;
    std::vector<PermissionKind> openedSettings;
    std::deque<std::function<void()>> pending;
    std::vector<ScreenRecordingProbe> probes; // what each screen recording check was allowed
    int checks = 0;                           // every status read: what a poll costs the desktop

    void grantAll(bool value = true) {
        for (auto& [kind, flag] : granted)
            flag = value;
    }
    // Delivers every answer that is waiting, including those queued while delivering.
    void deliverAll() {
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }
    void deliverLast() {
        auto next = std::move(pending.back());
        pending.pop_back();
        next();
    }

    void refreshScreenRecordingStatus(ScreenRecordingProbe probe, std::function<void(bool)> done) override {
        ++checks;
        probes.push_back(probe);
        pending.push_back([this, done] { done(granted[PermissionKind::screenRecording]); });
    }
    bool requestScreenRecordingAccess() override {
        ++requests[PermissionKind::screenRecording];
        return granted[PermissionKind::screenRecording];
    }
    PermissionGrantStatus accessibilityStatus() override {
        ++checks;
        return status(PermissionKind::accessibility);
    }
    bool requestAccessibilityAccess() override {
        ++requests[PermissionKind::accessibility];
        return granted[PermissionKind::accessibility];
    }
    PermissionGrantStatus microphoneStatus(CheckLogging) override {
        ++checks;
        return status(PermissionKind::microphone);
    }
    void requestMicrophoneAccess(std::function<void(bool)> done) override {
        ++requests[PermissionKind::microphone];
        const bool answer = granted[PermissionKind::microphone];
        pending.push_back([done, answer] { done(answer); });
    }
    void notificationAuthorizationStatus(std::function<void(PermissionGrantStatus)> done) override {
        ++checks;
        pending.push_back([this, done] { done(status(PermissionKind::notifications)); });
    }
    void requestNotificationAuthorization(std::function<void(bool)> done) override {
        ++requests[PermissionKind::notifications];
        const bool answer = granted[PermissionKind::notifications];
        pending.push_back([done, answer] { done(answer); });
    }
    bool openSystemSettings(PermissionKind kind) override {
        openedSettings.push_back(kind);
        return false;
    }

private:
    PermissionGrantStatus status(PermissionKind kind) {
        return granted[kind] ? PermissionGrantStatus::granted : PermissionGrantStatus::missing;
    }
};

} // namespace pastframe::testing
