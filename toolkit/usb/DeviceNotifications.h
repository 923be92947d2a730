#pragma once

#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

namespace juce
{
/** The system's own device-change notifications, for the USB device manager.

    On Windows: a hidden message-only window registered for the HID and USB device
    interfaces; WM_DEVICECHANGE becomes a call of the callback on the thread that created the
    object (the message thread). Elsewhere it does nothing: there libusb hotplug reports the
    watched devices. */
class DeviceNotifications
{
public:
    /** event: 0 "devices changed", 1 arrival, 2 removal; the ids come from the device path of
        an arrival or removal (0 when it names none). */
    using Callback = std::function<void (int event, uint16 vendorId, uint16 productId)>;

    explicit DeviceNotifications (Callback callback);
    ~DeviceNotifications();

    /** The window that receives the notifications (an HWND), or null where there is none. */
    void* getNativeHandle() const noexcept;

    /** The ids in a device interface path such as \\?\HID#VID_0483&PID_DF11&MI_00#...;
        false, ids untouched, when the path names none. */
    static bool idsFromDevicePath (const String& path, uint16& vendorId, uint16& productId);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (DeviceNotifications)
};
} // namespace juce
