#include "capture/pulse/AudioInputDevice.h"

#include <gtest/gtest.h>

using namespace pastframe;

namespace {

pulse::PulseSourceInfo source(std::uint32_t index, const char* name, const char* description, bool monitor = false,
                              const char* formFactor = "") {
    pulse::PulseSourceInfo info;
    info.index = index;
    info.name = QString::fromUtf8(name);
    info.description = QString::fromUtf8(description);
    info.isMonitor = monitor;
    info.formFactor = QString::fromUtf8(formFactor);
    info.sampleRate = 48000;
    info.channels = 2;
    return info;
}

} // namespace

TEST(AudioInputDeviceTest, BuiltInDevicesComeFirstThenNamesIgnoringCaseAndMonitorsAreLeftOut) {
    const auto devices = AudioInputDevice::fromSources(
        {source(1, "usb_b", "b USB"), source(2, "rec_sink.monitor", "Monitor of RecSink", true),
         source(3, "usb_a", "A Mic"), source(4, "alsa_input.pci", "Z Internal", false, "internal"),
         source(5, "bare_source", "")},
        QStringLiteral("usb_a"));

    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0],
              (AudioInputDevice{4, QStringLiteral("alsa_input.pci"), QStringLiteral("Z Internal"), false, true}));
    EXPECT_EQ(devices[1], (AudioInputDevice{3, QStringLiteral("usb_a"), QStringLiteral("A Mic"), true, false}));
    EXPECT_EQ(devices[2].name, QStringLiteral("b USB"));
    EXPECT_EQ(devices[3].name, QStringLiteral("bare_source")) << "a source without a description shows its name";
    EXPECT_EQ(devices[0].id(), QStringLiteral("alsa_input.pci"));
    EXPECT_EQ(AudioInputDevice::builtInInputDeviceUID(devices), QStringLiteral("alsa_input.pci"));
}

TEST(AudioInputDeviceTest, NoBuiltInDeviceMeansNoBuiltInUID) {
    const auto devices = AudioInputDevice::fromSources({source(1, "virtual_mic", "VirtualMic")}, {});
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_FALSE(devices[0].isDefault);
    EXPECT_FALSE(AudioInputDevice::builtInInputDeviceUID(devices));
    EXPECT_TRUE(AudioInputDevice::fromSources({source(2, "a.monitor", "Monitor", true)}, {}).empty());
}

TEST(AudioInputDeviceTest, TheRecordedDeviceFollowsTheChoiceThenBuiltInThenTheDefault) {
    const AudioInputDevice internal{1, QStringLiteral("internal"), QStringLiteral("Internal"), false, true};
    const AudioInputDevice headset{2, QStringLiteral("headset"), QStringLiteral("Headset"), true, false};
    const AudioInputDevice usb{3, QStringLiteral("usb"), QStringLiteral("USB"), false, false};
    struct Case {
        const char* what;
        std::vector<AudioInputDevice> devices;
        std::optional<QString> chosen;
        std::optional<QString> recorded;
    };
    const Case cases[] = {
        {"the chosen device", {internal, headset, usb}, QStringLiteral("usb"), QStringLiteral("usb")},
        {"none chosen: built-in over the default", {internal, headset, usb}, std::nullopt, QStringLiteral("internal")},
        {"none chosen, no built-in: the default", {headset, usb}, std::nullopt, QStringLiteral("headset")},
        {"chosen one gone: the default, not the built-in",
         {internal, headset},
         QStringLiteral("usb"),
         QStringLiteral("headset")},
        {"default is a monitor: the first listed", {usb}, std::nullopt, QStringLiteral("usb")},
        {"no input at all", {}, QStringLiteral("usb"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto device = AudioInputDevice::deviceToRecord(c.devices, c.chosen);
        EXPECT_EQ(device ? std::optional<QString>(device->uid) : std::nullopt, c.recorded) << c.what;
    }
}
