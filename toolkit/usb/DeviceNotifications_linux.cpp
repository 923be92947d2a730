#include "toolkit/usb/DeviceNotifications.h"

namespace juce
{
// libusb hotplug reports the watched devices here; there is no system broadcast to listen to.
struct DeviceNotifications::Impl
{
};

DeviceNotifications::DeviceNotifications (Callback) {}

DeviceNotifications::~DeviceNotifications() = default;

void* DeviceNotifications::getNativeHandle() const noexcept { return nullptr; }
} // namespace juce
