#pragma once

#include <atomic>
#include <cstdint>

#include <juce_core/juce_core.h>

#include "toolkit/usb/DeviceNotifications.h"

struct libusb_context;
struct libusb_device_handle;
struct libusb_config_descriptor;

namespace juce
{
/** The process-wide watcher of USB devices. Clients name the vendor/product id pairs they
    care about and register as listeners; on Linux arrivals and removals come from libusb
    hotplug, and the listeners are called on the manager's "libusb" thread. On Windows (whose
    libusb has no hotplug) they come from the system's device notifications, on the message
    thread: 0 for DBT_DEVNODES_CHANGED, 1 and 2 for the arrival and removal of a watched pair.

    Linux produces deviceArrived and deviceLeft only: hotplug already covers the watched pairs,
    and a devicesChanged source would mean polling the whole device list for changes that
    listeners (which treat all three events alike) would learn about anyway.

    When libusb cannot be initialised the manager still works as an empty one: pairs are
    recorded without callbacks, scans and reports come back empty, and the thread ends at once. */
class OrvLibUSBManager : public Thread
{
public:
    enum
    {
        devicesChanged = 0,
        deviceArrived = 1,
        deviceLeft = 2
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void usbDeviceChanged (int event) = 0;
    };

    struct WatchedDevice
    {
        uint16 vendorId = 0;
        uint16 productId = 0;
        int32 arrivedHandle = 0;   // 0: no callback registered
        int32 leftHandle = 0;
    };

    struct UsbDeviceInfo
    {
        uint16 vendorId = 0;
        uint16 productId = 0;
        uint8 busNumber = 0;
        uint8 deviceAddress = 0;
        String manufacturer, product, serialNumber;
        String displayName;   // "manufacturer - product - BBAA", empty when the device cannot be opened
        String idText;        // "%04X %04X %02X %02X"
    };

    static OrvLibUSBManager* getInstance();
    static void deleteInstance();

    ~OrvLibUSBManager() override;

    /** Watches an id pair: arrivals and removals of its devices reach the listeners as events 1
        and 2. A pair already watched is left as it is; where hotplug callbacks cannot be
        registered the pair is still recorded (scans, and the system's notifications on Windows). */
    void addDevice (uint16 vendorId, uint16 productId);
    /** Stops watching an id pair (every entry of it); an unwatched pair is ignored. */
    void removeDevice (uint16 vendorId, uint16 productId);
    /** Adds a listener (called on the thread named above). */
    void addListener (Listener* listener);
    /** The connected devices of the watched pairs; empty without a libusb context. */
    Array<UsbDeviceInfo> scanDevices();
    /** Calls every listener with the event, without holding the list's lock during a call. */
    void notifyListeners (int event);
    void run() override;

    /** The descriptor tree of the connected devices (both ids 0: every device). */
    String describeDevices (uint16 vendorId, uint16 productId);
    /** Bulk throughput probe of the device 9527:0084; results go to standard output. */
    void measureThroughput();

    libusb_context* getContext() const noexcept { return usbContext; }
    /** The window that receives the system's device notifications (Windows), else null. */
    void* getNotificationWindow() const noexcept { return notifications->getNativeHandle(); }
    Array<WatchedDevice> getWatchedDevices() const;

private:
    OrvLibUSBManager();

    bool isWatched (uint16 vendorId, uint16 productId) const;
    void deregisterCallbacks (const WatchedDevice& watched);
    void systemDeviceChange (int event, uint16 vendorId, uint16 productId);

    libusb_context* usbContext = nullptr;
    Array<UsbDeviceInfo> devices;
    Array<WatchedDevice> watchedDevices;
    Array<Listener*> listeners;
    CriticalSection listLock;   // the hotplug thread reads the lists the message thread changes
    std::unique_ptr<DeviceNotifications> notifications;

    JUCE_DECLARE_NON_COPYABLE (OrvLibUSBManager)
};
} // namespace juce
