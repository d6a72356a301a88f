#pragma once

namespace pastframe {

// The permissions the program needs, each with the settings page openSystemSettings tries to show.
enum class PermissionKind { screenRecording, accessibility, microphone, notifications };

} // namespace pastframe
