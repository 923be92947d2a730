/*
 * Lists the HID interfaces hidapi reports for a vendor and product id, then narrows them to one
 * entry per USB device. connectedDevices enumerates under the shared library lock, copies each
 * interface that has a path into a ConnectedDevice and frees the enumeration. Only after the lock
 * is released does it look up each entry's bus position. matchingDevices then keeps the entries
 * that are the file's unit and drops later interfaces of a USB device already kept.
 */
#include "tools/DeviceList.h"

#include <hidapi.h>

#include <algorithm>

#include "text/HexText.h"
#include "update/HidLibraryLock.h"
#include "update/UnitMatch.h"

namespace orv::tools
{
namespace
{
// hidapi's string fields may be null; a null one becomes an empty string.
juce::String wide (const wchar_t* text)
{
    return text != nullptr ? juce::String (text) : juce::String();
}
} // namespace

std::vector<ConnectedDevice> connectedDevices (uint16_t vendorId, uint16_t productId)
{
    std::vector<ConnectedDevice> devices;
    {
        // The guard lives only in this inner block, so the lock covers hid_init and the
        // enumeration but not the sysfs lookups after it.
        const orv::HidLibraryGuard guard (orv::hidLibraryLock());

        // When hidapi cannot start, the empty list comes back, just as when nothing is connected.
        if (hid_init() != 0)
            return devices;

        auto* list = hid_enumerate (vendorId, productId);

        for (auto* info = list; info != nullptr; info = info->next)
        {
            // A unit caught leaving may be listed without its node: nothing can be opened or
            // shown for it.
            if (info->path == nullptr || *info->path == 0)
                continue;

            ConnectedDevice device;
            device.path = juce::String (juce::CharPointer_UTF8 (info->path));
            device.vendorId = info->vendor_id;
            device.productId = info->product_id;
            device.manufacturer = wide (info->manufacturer_string);
            device.product = wide (info->product_string);
            device.serial = wide (info->serial_number);
            devices.push_back (device);
        }

        // The strings were copied into juce::Strings above, so the list can be freed before the
        // block ends.
        hid_free_enumeration (list);
    }

    // Bus positions come from the file system, not from hidapi, so they are read outside the lock.
    for (auto& device : devices)
        device.busPosition = busPositionOf (device.path, &device.address);

    return devices;
}

std::vector<ConnectedDevice> matchingDevices (const std::vector<ConnectedDevice>& devices,
                                              const juce::String& manufacturer, const juce::String& product)
{
    std::vector<ConnectedDevice> matches;

    for (const auto& device : devices)
    {
        if (! orv::firmware::isFilesUnit (manufacturer, product, device.manufacturer, device.product))
            continue;

        // An empty bus position is never a duplicate: two interfaces on "1-1.2" keep only the
        // first, but two with "" are both kept.
        const auto sameUsbDevice = [&device] (const ConnectedDevice& other)
        { return device.busPosition.isNotEmpty() && other.busPosition == device.busPosition; };

        if (std::none_of (matches.begin(), matches.end(), sameUsbDevice))
            matches.push_back (device);
    }

    return matches;
}

juce::String idText (uint16_t vendorId, uint16_t productId)
{
    return orv::hexId (vendorId) + ":" + orv::hexId (productId);
}
} // namespace orv::tools
