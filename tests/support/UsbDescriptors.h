#pragma once

// USB descriptors as a device returns them and as the kernel shows them in sysfs, for the
// simulated devices of the umockdev testbeds.
#include <linux/usb/ch9.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Hex.h"

namespace orv::test::usb
{
using Bytes = std::vector<uint8_t>;

struct Endpoint
{
    uint8_t address = 0x81;
    uint8_t attributes = 0x02;
    uint16_t maxPacketSize = 64;
    uint8_t interval = 0;
    bool audio = false; // the 9-byte form, with bRefresh and bSynchAddress
    uint8_t refresh = 0;
    uint8_t synchAddress = 0;
    Bytes extra; // class-specific descriptors that follow the endpoint
};

struct AltSetting
{
    uint8_t interfaceClass = 0xFF;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    uint8_t iInterface = 0;
    Bytes extra; // class-specific descriptors that follow the interface (a HID descriptor)
    std::vector<Endpoint> endpoints;
};

struct Interface
{
    std::vector<AltSetting> altSettings;
};

struct Configuration
{
    uint8_t iConfiguration = 0;
    uint8_t attributes = 0x80;
    uint8_t maxPower = 50;
    Bytes extra;
    std::vector<Interface> interfaces;
};

/** The fields of the 18-byte device descriptor. */
struct DeviceDescriptor
{
    uint16_t bcdUSB = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 64;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
};

/** Little-endian, as every multi-byte field of a descriptor. */
inline void put16 (Bytes& out, uint16_t value)
{
    out.push_back ((uint8_t) (value & 0xFF));
    out.push_back ((uint8_t) (value >> 8));
}

inline void append (Bytes& out, const Bytes& more)
{
    out.insert (out.end(), more.begin(), more.end());
}

/** One configuration with its interfaces, alternate settings and endpoints, in the order a
    device returns them; `value` is its bConfigurationValue. */
inline Bytes configurationBytes (const Configuration& config, uint8_t value)
{
    Bytes body;
    append (body, config.extra);

    for (size_t number = 0; number < config.interfaces.size(); ++number)
    {
        const auto& alts = config.interfaces[number].altSettings;

        for (size_t a = 0; a < alts.size(); ++a)
        {
            const auto& alt = alts[a];
            append (body, { 9, USB_DT_INTERFACE, (uint8_t) number, (uint8_t) a, (uint8_t) alt.endpoints.size(),
                            alt.interfaceClass, alt.interfaceSubClass, alt.interfaceProtocol, alt.iInterface });
            append (body, alt.extra);

            for (const auto& ep : alt.endpoints)
            {
                body.push_back (ep.audio ? 9 : 7);
                body.push_back (USB_DT_ENDPOINT);
                body.push_back (ep.address);
                body.push_back (ep.attributes);
                put16 (body, ep.maxPacketSize);
                body.push_back (ep.interval);

                if (ep.audio)
                {
                    body.push_back (ep.refresh);
                    body.push_back (ep.synchAddress);
                }

                append (body, ep.extra);
            }
        }
    }

    Bytes out { 9, USB_DT_CONFIG };
    put16 (out, (uint16_t) (9 + body.size()));
    append (out,
            { (uint8_t) config.interfaces.size(), value, config.iConfiguration, config.attributes, config.maxPower });
    append (out, body);
    return out;
}

/** The device descriptor followed by every configuration (numbered from 1), as the kernel
    shows them in sysfs ("descriptors") and libusb reads them. */
inline Bytes descriptorBytes (const DeviceDescriptor& device, const std::vector<Configuration>& configurations)
{
    Bytes out { 18, USB_DT_DEVICE };
    put16 (out, device.bcdUSB);
    append (out, { device.deviceClass, device.deviceSubClass, device.deviceProtocol, device.maxPacketSize0 });
    put16 (out, device.vendorId);
    put16 (out, device.productId);
    put16 (out, device.bcdDevice);
    append (out, { device.iManufacturer, device.iProduct, device.iSerialNumber, (uint8_t) configurations.size() });

    for (size_t c = 0; c < configurations.size(); ++c)
        append (out, configurationBytes (configurations[c], (uint8_t) (c + 1)));

    return out;
}

/** String descriptor 0: the languages the device has strings in (US English only). */
inline Bytes languagesDescriptor()
{
    return { 4, USB_DT_STRING, 0x09, 0x04 };
}

/** A string descriptor of UTF-16 code units, cut where a one-byte bLength ends it. */
inline Bytes stringDescriptor (const std::u16string& text)
{
    Bytes out { 0, USB_DT_STRING };

    for (auto unit : text)
        put16 (out, (uint16_t) unit);

    out.resize (std::min<size_t> (out.size(), 254));
    out[0] = (uint8_t) out.size();
    return out;
}

/** UTF-8 text as UTF-16 code units (a string descriptor's form). */
inline std::u16string utf16 (const std::string& utf8)
{
    std::u16string out;

    for (size_t i = 0; i < utf8.size();)
    {
        const auto c = static_cast<unsigned char> (utf8[i]);
        const size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);

        for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char> (utf8[i + k]) & 0x3Fu);

        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            out.push_back (static_cast<char16_t> (0xD800 + (cp >> 10)));
            out.push_back (static_cast<char16_t> (0xDC00 + (cp & 0x3FF)));
        }
        else
            out.push_back (static_cast<char16_t> (cp));

        i += extra + 1;
    }

    return out;
}

/** One byte per code unit, each byte the character with that code (Latin-1). */
inline std::u16string latin1 (const std::string& text)
{
    std::u16string out;

    for (auto c : text)
        out.push_back ((char16_t) (uint8_t) c);

    return out;
}

/** A USB device node as the kernel shows it in sysfs and udev, for umockdev's text format. */
struct UsbDeviceRecord
{
    std::string sysfsPath; // below /sys, such as /devices/pci0000:00/0000:00:14.0/usb1/1-2
    int bus = 1;
    int address = 2;
    bool withNode = true; // false: no usbdevfs node in /dev
    int speed = 480;      // Mb/s
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    int configurations = 1; // bConfigurationValue is 1 (the first is active), or empty with none
    Bytes descriptors;      // what descriptorBytes returns
    std::vector<std::pair<std::string, std::string>> properties; // more udev properties (E:)
    std::vector<std::pair<std::string, std::string>> attributes; // more sysfs attributes (A:), escaped
};

/** The record's lines (P:, N:, E:, A:, H:); a record that follows needs a blank line first. */
inline std::string describeUsbDevice (const UsbDeviceRecord& r)
{
    char node[32], product[32];
    std::snprintf (node, sizeof (node), "bus/usb/%03d/%03d", r.bus, r.address);
    std::snprintf (product, sizeof (product), "%x/%x/%x", r.vendorId, r.productId, r.bcdDevice);
    const auto minor = std::to_string ((r.bus - 1) * 128 + r.address - 1);
    const auto descriptors = hexBytes (r.descriptors);
    const auto attribute = [] (const std::string& name, const std::string& value)
    { return "A: " + name + "=" + value + "\\n\n"; };

    std::string s = "P: " + r.sysfsPath + "\n";

    if (r.withNode)
        s += std::string ("N: ") + node + "=" + descriptors + "\n";

    s += std::string ("E: DEVNAME=/dev/") + node + "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: PRODUCT=" + product +
         "\nE: TYPE=0/0/0\nE: BUSNUM=" + std::string (node + 8, 3) + "\nE: DEVNUM=" + std::string (node + 12, 3) +
         "\nE: MAJOR=189\nE: MINOR=" + minor + "\nE: SUBSYSTEM=usb\n";

    for (const auto& [name, value] : r.properties)
        s += "E: " + name + "=" + value + "\n";

    s += attribute ("idVendor", hex4 (r.vendorId)) + attribute ("idProduct", hex4 (r.productId)) +
         attribute ("bcdDevice", hex4 (r.bcdDevice));

    for (const auto& [name, value] : r.attributes)
        s += attribute (name, value);

    s += attribute ("busnum", std::to_string (r.bus)) + attribute ("devnum", std::to_string (r.address)) +
         attribute ("speed", std::to_string (r.speed)) +
         attribute ("bNumConfigurations", std::to_string (r.configurations)) +
         attribute ("bConfigurationValue", r.configurations > 0 ? "1" : "") + attribute ("dev", "189:" + minor);
    return s + "H: descriptors=" + descriptors + "\n";
}
} // namespace orv::test::usb
