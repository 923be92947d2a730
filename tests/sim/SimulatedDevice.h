#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/sim/DeviceModel.h"

namespace orv::sim
{

/** A DeviceModel put into the process's umockdev testbed, so that the real hidapi-hidraw and
    libusb-1.0 find it: a USB device (descriptors in sysfs, string descriptors over an emulated
    usbdevfs control endpoint), its HID interface and a /dev/hidrawN node whose ioctls, writes and
    input reports are served from the model.

    The program must run under the umockdev preload library (umockdev-wrapper, or tests added with
    orv_add_gtest (... UMOCKDEV)). The testbed is made on first use and lives until the process
    ends; several devices may share it.

    The model is the truth about presence: plug()/unplug() change it, and so do the model's own
    unplug-at and re-plug delay; a service thread makes the testbed follow with "add"/"remove"
    uevents (libusb hotplug sees ARRIVED/LEFT). Each plug-in gets a new hidraw node and USB
    address, as a real re-enumeration does. Input reports the model queues are written to the
    hidraw node while the device is plugged. */
class SimulatedDevice
{
public:
    /** plugNow false: the device starts off the bus (the model is unplugged too). */
    explicit SimulatedDevice (std::shared_ptr<DeviceModel> model, bool plugNow = true);
    ~SimulatedDevice();   // takes the device off the bus

    DeviceModel& model() { return *deviceModel; }
    const std::shared_ptr<DeviceModel>& sharedModel() const { return deviceModel; }

    /** Plugs the device in now (uevent "add"); no-op when plugged. */
    void plug();
    /** Takes the device off the bus now, children first (uevents "remove"); open handles fail. */
    void unplug();
    /** Whether the testbed currently holds the device. */
    bool isPlugged() const;
    /** Paces the device: an output report completes no sooner than `interval` after the one
        before, as on an interrupt endpoint polled at that interval; the writer's call blocks
        until then. 0 (the default): at once. */
    void setReportInterval (std::chrono::microseconds interval);
    /** How a removal takes the device's sysfs tree (USB device, interface, HID device, hidraw
        node) away.
        childrenFirst (the default): each device whole, its "remove" uevent and then its folder,
        before its parent.
        asTheKernel: as the kernel's device_del() does it: a device's uevent attribute goes
        first, before its driver is unbound and its children leave. So the interface's and the
        HID device's uevent attributes are gone while the hidraw node is still listed; then the
        hidraw node, the HID device and the interface go bottom-up, each "remove" uevent (with
        the device's properties) before its folder, and the USB device last. */
    enum class RemovalOrder
    {
        childrenFirst,
        asTheKernel
    };
    void setRemovalOrder (RemovalOrder order);
    /** Waits until the testbed shows the model's presence (after an unplug-at or re-plug). */
    bool waitUntilSynced (int timeoutMs);

    std::string hidrawNode() const;   ///< "/dev/hidrawN" of the current (or last) plug-in
    std::string usbNode() const;      ///< "/dev/bus/usb/001/NNN"
    std::string sysfsPath() const;    ///< "/sys/devices/.../usb1/1-P"
    int busNumber() const { return 1; }
    int deviceAddress() const;
    int portNumber() const;

    /** True when this process can make a testbed (it runs under the umockdev preload). */
    static bool testbedAvailable();
    /** Ends the process with exit code 77 (a skipped test) when no testbed can be made. */
    static void requireTestbed();

    /** Places the device's strings where Wine 8.0's winebus.sys reads them, for every device
        plugged in from now on: HID_NAME holds the product alone, and the hidraw node carries
        manufacturer, product and serial attributes. A kernel has no such attributes on a hidraw
        node (it names the device "manufacturer product" in HID_NAME); Wine 8.0 reads them there
        and would otherwise call every manufacturer "hidraw". */
    static void placeStringsForWine8();

    struct Impl;

private:
    std::shared_ptr<DeviceModel> deviceModel;
    std::unique_ptr<Impl> impl;
};

} // namespace orv::sim
