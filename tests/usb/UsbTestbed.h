#pragma once

// Simulated USB devices for tests that drive the real libusb: a umockdev testbed holds each
// device in sysfs (descriptors, attributes, uevents for plug and unplug) and answers its
// usbdevfs node (string descriptors, vendor control requests, bulk URBs, configuration changes).
// Like the kernel with its default usbcore.usbfs_memory_mb of 16, it refuses (ENOMEM) a URB
// whose buffer does not fit in 16 MiB of usbfs memory.
// The test program must run under umockdev-wrapper.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/UsbDescriptors.h"

namespace usbsim
{
// The descriptor shapes are shared with the simulated target device (tests/support).
using orv::test::usb::AltSetting;
using orv::test::usb::Bytes;
using orv::test::usb::Configuration;
using orv::test::usb::Endpoint;
using orv::test::usb::Interface;

/** The answer to one vendor-specific IN control request; unlisted requests stall. */
struct VendorRequest
{
    uint8_t requestType = 0xC0;
    uint8_t request = 0;
    uint16_t index = 0;
    Bytes reply;
};

/** A device: its descriptor fields (the target device's ids by default), where it sits on
    the bus, and what it answers. */
struct DeviceSpec : orv::test::usb::DeviceDescriptor
{
    DeviceSpec()
    {
        vendorId = 0x9527;
        productId = 0xC157;
        bcdDevice = 0x0100;
    }

    uint8_t bus = 1;
    uint8_t address = 2;
    uint8_t port = 1; // the sysfs name is "<bus>-<port>", so it must differ per device on a bus
    std::map<uint8_t, std::string> strings; // string descriptors by index (0xEE included)
    std::vector<Configuration> configurations;
    std::vector<VendorRequest> vendorRequests;
    bool openable = true; // false: opening its usbdevfs node fails (as without permission)
};

/** The device descriptor followed by every configuration, as the kernel shows them in sysfs. */
Bytes descriptorBytes (const DeviceSpec& recipe);

/** What the simulated device saw; written by the testbed's handler thread. */
struct DeviceCounters
{
    std::atomic<int> opens { 0 };
    std::atomic<int> controlTransfers { 0 };
    std::atomic<int> claims { 0 };
    std::atomic<int64_t> bulkOutBytes { 0 };
    std::atomic<int64_t> bulkInBytes { 0 };
    std::atomic<int> bulkOutUrbs { 0 };
    std::atomic<int> bulkInUrbs { 0 };
    std::atomic<int> largestBulkOutUrb { 0 }; // bytes
    std::atomic<int> largestBulkInUrb { 0 };
    std::atomic<int> refusedBulkUrbs { 0 };        // beyond the usbfs memory limit
    std::atomic<uint32_t> bulkEndpointsUsed { 0 }; // bit n: OUT endpoint n, bit 16 + n: IN endpoint n

    std::vector<int> setConfigurations() const;
    void recordSetConfiguration (int value);

private:
    mutable std::mutex lock;
    std::vector<int> configurationsSet;
};

class Testbed
{
public:
    /** Null when no testbed can be made (not running under umockdev-wrapper). */
    static std::unique_ptr<Testbed> create();
    ~Testbed();

    /** Adds the device with an "add" uevent, as the kernel does on plug-in; returns its sysfs path. */
    std::string plug (const DeviceSpec& recipe);

    /** Removes the device with a "remove" uevent, as the kernel does when it is pulled out. */
    void unplug (const std::string& sysPath);

    /** Bulk IN transfers fail with this errno from now on (0: they succeed again). */
    void failBulkIn (const std::string& sysPath, int error);

    const DeviceCounters& counters (const std::string& sysPath) const;

    struct Impl;

private:
    Testbed() = default;
    std::unique_ptr<Impl> impl;
};
} // namespace usbsim
