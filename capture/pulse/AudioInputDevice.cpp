#include "capture/pulse/AudioInputDevice.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"

#include <QCollator>
#include <algorithm>

namespace pastframe {

namespace {

// The settings window lists devices on the GUI thread: a hung server must not freeze it long.
constexpr std::chrono::milliseconds kQueryTimeout{2000};

std::vector<AudioInputDevice> queryDevices() {
    try {
        auto connection = pulse::PulseConnection::open(kQueryTimeout);
        pulse::PulseConnection::Lock lock(*connection);
        const auto server = connection->serverInfo();
        return AudioInputDevice::fromSources(connection->sources(), server.defaultSourceName);
    } catch (const std::exception& error) {
        qCWarning(AppLogger::capture(), "Could not list audio input devices: %s", qUtf8Printable(describeError(error)));
        return {};
    }
}

} // namespace

std::vector<AudioInputDevice> AudioInputDevice::fromSources(const std::vector<pulse::PulseSourceInfo>& sources,
                                                            const QString& defaultSourceName) {
    std::vector<AudioInputDevice> devices;
    for (const auto& source : sources) {
        if (source.isMonitor || source.name.isEmpty())
            continue;
        AudioInputDevice device;
        device.deviceID = source.index;
        device.uid = source.name;
        device.name = source.description.isEmpty() ? source.name : source.description;
        device.isDefault = source.name == defaultSourceName;
        device.isBuiltIn = source.formFactor == QLatin1String("internal");
        devices.push_back(std::move(device));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioInputDevice& a, const AudioInputDevice& b) {
        if (a.isBuiltIn != b.isBuiltIn)
            return a.isBuiltIn;
        return collator.compare(a.name, b.name) < 0;
    });
    return devices;
}

std::optional<QString> AudioInputDevice::builtInInputDeviceUID(const std::vector<AudioInputDevice>& devices) {
    const auto found = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.isBuiltIn; });
    if (found == devices.end())
        return std::nullopt;
    return found->uid;
}

std::optional<AudioInputDevice> AudioInputDevice::deviceToRecord(const std::vector<AudioInputDevice>& devices,
                                                                 const std::optional<QString>& chosenUID) {
    const auto chosen = [&]() -> std::optional<AudioInputDevice> {
        const auto uid = chosenUID ? chosenUID : builtInInputDeviceUID(devices);
        if (!uid)
            return std::nullopt;
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == *uid; });
        if (found == devices.end()) {
            qCWarning(AppLogger::capture(), "Mic input device uid=%s was not found; falling back to system default",
                      qUtf8Printable(*uid));
            return std::nullopt;
        }
        qCDebug(AppLogger::capture(), "Selected mic input device uid=%s, id=%u", qUtf8Printable(*uid), found->deviceID);
        return *found;
    }();
    if (chosen)
        return chosen;
    const auto fallback = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.isDefault; });
    if (fallback != devices.end())
        return *fallback;
    // The server's default input can be a monitor when no microphone was the last one chosen.
    if (!devices.empty())
        return devices.front();
    return std::nullopt;
}

std::vector<AudioInputDevice> AudioInputDevice::availableInputDevices() {
    return queryDevices();
}

std::optional<QString> AudioInputDevice::builtInInputDeviceUID() {
    return builtInInputDeviceUID(queryDevices());
}

std::optional<std::uint32_t> AudioInputDevice::deviceIDForUID(const QString& uid) {
    const auto devices = queryDevices();
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; });
    if (found == devices.end())
        return std::nullopt;
    return found->deviceID;
}

bool AudioInputDevice::isAnyInputAvailable() {
    try {
        auto connection = pulse::PulseConnection::open(kQueryTimeout);
        pulse::PulseConnection::Lock lock(*connection);
        const auto sources = connection->sources();
        return std::any_of(sources.begin(), sources.end(), [](const auto& s) { return !s.isMonitor; });
    } catch (const std::exception& error) {
        qCWarning(AppLogger::capture(), "Could not look for audio input devices: %s",
                  qUtf8Printable(describeError(error)));
        return false;
    }
}

} // namespace pastframe
