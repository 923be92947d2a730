#include "toolkit/usb/DeviceNotifications.h"

#include <cstring>

namespace juce
{
namespace
{
bool hexAfter (const String& upperPath, const char* tag, uint16& value)
{
    const auto at = upperPath.indexOf (tag);

    if (at < 0)
        return false;

    const auto digits = upperPath.substring (at + (int) std::strlen (tag)).substring (0, 4);

    if (digits.length() != 4 || ! digits.containsOnly ("0123456789ABCDEF"))
        return false;

    value = (uint16) digits.getHexValue32();
    return true;
}
} // namespace

bool DeviceNotifications::idsFromDevicePath (const String& path, uint16& vendorId, uint16& productId)
{
    // Windows writes the ids in the hardware-id part of the path, in either case depending on
    // the driver: \\?\HID#VID_0483&PID_DF11&MI_00#... or \\?\usb#vid_9527&pid_c157#...
    const auto upper = path.toUpperCase();
    uint16 vid = 0, pid = 0;

    if (! hexAfter (upper, "VID_", vid) || ! hexAfter (upper, "PID_", pid))
        return false;

    vendorId = vid;
    productId = pid;
    return true;
}
} // namespace juce
