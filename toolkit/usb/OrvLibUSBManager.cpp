#include "toolkit/usb/OrvLibUSBManager.h"

#include <libusb.h>

namespace juce
{
namespace
{
// The slot is used on the message thread only (getInstance, deleteInstance, destruction).
OrvLibUSBManager* managerInstance = nullptr;

int LIBUSB_CALL hotplugCallback (libusb_context*, libusb_device*, libusb_hotplug_event event, void* userData)
{
    auto* manager = static_cast<OrvLibUSBManager*> (userData);
    manager->notifyListeners (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? OrvLibUSBManager::deviceArrived
                                                                           : OrvLibUSBManager::deviceLeft);
    return 0; // stay registered
}

String trimmedDescriptorString (libusb_device_handle* handle, uint8 index, unsigned char* buffer, int bufferSize)
{
    if (index == 0)
        return {};

    if (libusb_get_string_descriptor_ascii (handle, index, buffer, bufferSize) <= 0)
        return {};

    return String (reinterpret_cast<const char*> (buffer)).trim();
}
} // namespace

OrvLibUSBManager* OrvLibUSBManager::getInstance()
{
    if (managerInstance == nullptr)
        managerInstance = new OrvLibUSBManager();

    return managerInstance;
}

void OrvLibUSBManager::deleteInstance()
{
    delete managerInstance; // the destructor empties the slot
}

OrvLibUSBManager::OrvLibUSBManager() : Thread ("libusb")
{
    // A failed init leaves the context null; every use of the context below checks for that,
    // because libusb would otherwise quietly fall back to its default context.
    if (libusb_init (&usbContext) != LIBUSB_SUCCESS)
        usbContext = nullptr;

    startThread();

    notifications = std::make_unique<DeviceNotifications> ([this] (int event, uint16 vendorId, uint16 productId)
                                                           { systemDeviceChange (event, vendorId, productId); });
}

void OrvLibUSBManager::systemDeviceChange (int event, uint16 vendorId, uint16 productId)
{
    // Arrivals and removals of other devices are left out, as libusb hotplug leaves them out.
    if (event == devicesChanged || isWatched (vendorId, productId))
        notifyListeners (event);
}

OrvLibUSBManager::~OrvLibUSBManager()
{
    notifications.reset();
    signalThreadShouldExit();

    Array<WatchedDevice> toDeregister;
    {
        const ScopedLock sl (listLock);
        toDeregister.swapWith (watchedDevices);
        listeners.clear();
    }

    // Deregistration waits for a running hotplug callback, which takes listLock: never hold it here.
    for (auto& watched : toDeregister)
        deregisterCallbacks (watched);

    // libusb_handle_events only returns on an event or after 60 s; the interrupt is remembered
    // by the context, so it also ends a call that starts after this point.
    if (usbContext != nullptr)
        libusb_interrupt_event_handler (usbContext);

    stopThread (-1);

    if (usbContext != nullptr)
        libusb_exit (usbContext);

    usbContext = nullptr;

    if (managerInstance == this)
        managerInstance = nullptr;
}

void OrvLibUSBManager::deregisterCallbacks (const WatchedDevice& watched)
{
    if (usbContext == nullptr)
        return;

    if (watched.arrivedHandle != 0)
        libusb_hotplug_deregister_callback (usbContext, watched.arrivedHandle);

    if (watched.leftHandle != 0)
        libusb_hotplug_deregister_callback (usbContext, watched.leftHandle);
}

bool OrvLibUSBManager::isWatched (uint16 vendorId, uint16 productId) const
{
    const ScopedLock sl (listLock);

    for (auto& watched : watchedDevices)
        if (watched.productId == productId && watched.vendorId == vendorId)
            return true;

    return false;
}

void OrvLibUSBManager::addDevice (uint16 vendorId, uint16 productId)
{
    if (isWatched (vendorId, productId))
        return;

    WatchedDevice record;
    record.vendorId = vendorId;
    record.productId = productId;

    // Registered without listLock held: libusb keeps its callback lock while a callback runs,
    // and the callback takes listLock.
    if (usbContext != nullptr && libusb_has_capability (LIBUSB_CAP_HAS_HOTPLUG) != 0)
    {
        libusb_hotplug_callback_handle handle = 0;

        if (libusb_hotplug_register_callback (usbContext, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, vendorId, productId,
                                              LIBUSB_HOTPLUG_MATCH_ANY, hotplugCallback, this, &handle)
            == LIBUSB_SUCCESS)
        {
            record.arrivedHandle = handle;

            if (libusb_hotplug_register_callback (usbContext, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, vendorId, productId,
                                                  LIBUSB_HOTPLUG_MATCH_ANY, hotplugCallback, this, &handle)
                == LIBUSB_SUCCESS)
                record.leftHandle = handle;
        }
    }

    const ScopedLock sl (listLock);
    watchedDevices.add (record);
}

void OrvLibUSBManager::removeDevice (uint16 vendorId, uint16 productId)
{
    Array<WatchedDevice> removed;
    {
        const ScopedLock sl (listLock);

        for (int i = 0; i < watchedDevices.size();)
        {
            auto& watched = watchedDevices.getReference (i);

            if (watched.vendorId == vendorId && watched.productId == productId)
            {
                removed.add (watched);
                watchedDevices.remove (i);
            }
            else
            {
                ++i;
            }
        }
    }

    for (auto& watched : removed)
        deregisterCallbacks (watched);
}

void OrvLibUSBManager::addListener (Listener* listener)
{
    const ScopedLock sl (listLock);
    listeners.add (listener);
}

void OrvLibUSBManager::notifyListeners (int event)
{
    // The lock is held only to read one entry, never during a callback: a listener may take
    // its time or add another listener without blocking the message thread.
    for (int i = 0;; ++i)
    {
        Listener* listener = nullptr;
        {
            const ScopedLock sl (listLock);

            if (i >= listeners.size())
                return;

            listener = listeners.getUnchecked (i);
        }

        if (listener != nullptr)
            listener->usbDeviceChanged (event);
    }
}

Array<OrvLibUSBManager::WatchedDevice> OrvLibUSBManager::getWatchedDevices() const
{
    const ScopedLock sl (listLock);
    return watchedDevices;
}

Array<OrvLibUSBManager::UsbDeviceInfo> OrvLibUSBManager::scanDevices()
{
    devices.clearQuick();
    devices.minimiseStorageOverheads();

    const auto watched = getWatchedDevices();
    libusb_device** list = nullptr;
    const auto count = usbContext != nullptr ? libusb_get_device_list (usbContext, &list) : 0;

    for (ssize_t i = 0; i < count; ++i)
    {
        auto* device = list[i];
        libusb_device_descriptor descriptor;

        if (device == nullptr || libusb_get_device_descriptor (device, &descriptor) != LIBUSB_SUCCESS)
            continue;

        const auto matches = std::any_of (watched.begin(), watched.end(), [&] (const WatchedDevice& w)
                                          { return w.vendorId == descriptor.idVendor && w.productId == descriptor.idProduct; });

        if (! matches)
            continue;

        UsbDeviceInfo info;
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
        info.busNumber = libusb_get_bus_number (device);
        info.deviceAddress = libusb_get_device_address (device);
        info.idText = String::formatted ("%04X %04X %02X %02X", info.vendorId, info.productId, info.busNumber,
                                         info.deviceAddress);

        libusb_device_handle* handle = nullptr;

        if (libusb_open (device, &handle) == LIBUSB_SUCCESS)
        {
            unsigned char buffer[1024] = {};
            info.manufacturer = trimmedDescriptorString (handle, descriptor.iManufacturer, buffer, sizeof (buffer));
            info.product = trimmedDescriptorString (handle, descriptor.iProduct, buffer, sizeof (buffer));
            info.serialNumber = trimmedDescriptorString (handle, descriptor.iSerialNumber, buffer, sizeof (buffer));
            info.displayName = info.manufacturer + " - " + info.product + " - "
                               + String::formatted ("%02X%02X", info.busNumber, info.deviceAddress);
            libusb_close (handle);
        }

        devices.add (info);
    }

    if (list != nullptr)
        libusb_free_device_list (list, 1);

    return devices;
}

void OrvLibUSBManager::run()
{
    // Without a context there is nothing to wait on; returning keeps the thread from spinning.
    if (usbContext == nullptr || libusb_has_capability (LIBUSB_CAP_HAS_HOTPLUG) == 0)
        return;

    while (! threadShouldExit())
        libusb_handle_events (usbContext);
}
} // namespace juce
