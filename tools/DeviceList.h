#pragma once

#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

// The devices on a pair of ids as a production line needs to tell them apart: each by its
// hidraw path, its place on the bus and its serial number.
namespace orv::tools
{
struct ConnectedDevice
{
    juce::String path;          ///< the hidraw node hidapi opens: "/dev/hidraw3"
    uint16_t vendorId = 0, productId = 0;
    juce::String manufacturer, product, serial;
    juce::String busPosition;   ///< the USB device's sysfs name, "1-1.2"; empty when unknown
    int address = -1;           ///< its USB address, new at each enumeration; -1 when unknown
};

/** Every HID interface on the ids, in enumeration order (hidapi, under the library lock). */
std::vector<ConnectedDevice> connectedDevices (uint16_t vendorId, uint16_t productId);

/** Those whose strings equal the given ones (an empty string matches any, as the device match
    does), one per USB device: a device with several HID interfaces counts once, by its first. */
std::vector<ConnectedDevice> matchingDevices (const std::vector<ConnectedDevice>& devices,
                                              const juce::String& manufacturer, const juce::String& product);

/** The USB device above a hidraw node in sysfs: its name ("1-1.2") and address. */
juce::String busPositionOf (const juce::String& hidrawPath, int* address = nullptr);

/** Whether the path names an existing hidraw node (the kernel lists it in /sys/class/hidraw). */
bool isHidrawNode (const juce::String& path);

/** The same node, two spellings: equal paths, or the same file after following links. */
bool sameNode (const juce::String& a, const juce::String& b);

/** "9527:c157" */
juce::String idText (uint16_t vendorId, uint16_t productId);
} // namespace orv::tools
