#pragma once

#include "capture/pulse/PulseConnection.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pastframe {

// One microphone the user can choose: a PulseAudio source that is not the monitor of a sink.
// The uid is the source's name, which stays the same across restarts; the name is its
// description. Built-in means the device's form factor is "internal" (a laptop's own microphone).
struct AudioInputDevice {
    std::uint32_t deviceID = 0;
    QString uid;
    QString name;
    bool isDefault = false;
    bool isBuiltIn = false;

    const QString& id() const { return uid; }
    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;

    // The input devices, built-in ones first, then by name (locale-aware, ignoring case). Asks
    // the server afresh at every call; empty, with a log line, when no server answers.
    static std::vector<AudioInputDevice> availableInputDevices();
    // The uid of the first built-in device of the list, if any.
    static std::optional<QString> builtInInputDeviceUID();
    static std::optional<std::uint32_t> deviceIDForUID(const QString& uid);
    // Whether the server has at least one source that is not a monitor: the microphone
    // "permission" on a desktop where any program may record. False when no server answers.
    static bool isAnyInputAvailable();

    // The sorted device list made from a server's sources.
    static std::vector<AudioInputDevice> fromSources(const std::vector<pulse::PulseSourceInfo>& sources,
                                                     const QString& defaultSourceName);
    static std::optional<QString> builtInInputDeviceUID(const std::vector<AudioInputDevice>& devices);
    // The device a microphone capture records: the chosen one; with none chosen the first
    // built-in one; else (or when the chosen one is gone) the default input, else the first
    // listed. Nothing when the list is empty.
    static std::optional<AudioInputDevice> deviceToRecord(const std::vector<AudioInputDevice>& devices,
                                                          const std::optional<QString>& chosenUID);
};

} // namespace pastframe
