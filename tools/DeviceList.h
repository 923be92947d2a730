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
    juce::String busPosition;   ///< the USB device's sysfs name, "1-1.2"; empty when unknown (always on Windows)
    int address = -1;           ///< its USB address, new at each enumeration; -1 when unknown
};

/** Every HID interface on the ids, in enumeration order (hidapi, under the library lock). */
std::vector<ConnectedDevice> connectedDevices (uint16_t vendorId, uint16_t productId);

/** Those that are the file's unit for its manufacturer and product (orv::firmware::isFilesUnit),
    one per USB device: a device with several HID interfaces counts once, by its first. */
std::vector<ConnectedDevice> matchingDevices (const std::vector<ConnectedDevice>& devices,
                                              const juce::String& manufacturer, const juce::String& product);

// How a device path is read differs by system (DeviceList_linux.cpp, DeviceList_windows.cpp).
// Linux: a hidraw node ("/dev/hidraw3", or a udev link to one). Windows: the HID interface path
// hidapi gives ("\\?\hid#vid_9527&pid_c157#...#{4d1e55b2-...}"); Windows tells no place on the
// bus through it, so there the bus position is empty and the address -1.

/** The USB device above a hidraw node in sysfs: its name ("1-1.2") and address. */
juce::String busPositionOf (const juce::String& hidrawPath, int* address = nullptr);

/** Whether something exists at the path (a device path is no file Windows can list). */
bool nodeExists (const juce::String& path);

/** Whether the path names an existing hidraw node (the kernel lists it in /sys/class/hidraw),
    on Windows an existing HID interface. */
bool isHidrawNode (const juce::String& path);

/** The same node, two spellings: equal paths, or the same file after following links (on
    Windows, paths equal but for case). */
bool sameNode (const juce::String& a, const juce::String& b);

/** "9527:c157" */
juce::String idText (uint16_t vendorId, uint16_t productId);
} // namespace orv::tools
