#pragma once

#include <QString>
#include <optional>

namespace pastframe {

// The frontmost application and window at one moment. Absent differs from empty.
struct CaptureContext {
    std::optional<QString> appBundleIdentifier;
    std::optional<QString> appName;
    std::optional<QString> windowTitle;
    std::optional<QString> browserURL;
    bool isPrivateBrowsing = false;

    static const CaptureContext& empty() {
        static const CaptureContext kEmpty{};
        return kEmpty;
    }

    friend bool operator==(const CaptureContext&, const CaptureContext&) = default;
};

} // namespace pastframe
