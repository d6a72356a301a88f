#pragma once

#include <functional>

namespace pastframe {

class CapturePermissionChecking {
public:
    virtual ~CapturePermissionChecking() = default;
    // Cheap cached answer; never blocks.
    virtual bool hasScreenRecordingPermission() const = 0;
    // Asks for microphone access; the handler is called later, on the GUI thread, with the answer.
    virtual void requestMicrophoneAccess(std::function<void(bool)> completion) = 0;
    virtual bool hasMicrophoneAccess() const = 0;
};

} // namespace pastframe
