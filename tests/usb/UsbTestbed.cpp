/*
 * Simulates plugged USB devices for tests that run the real libusb under umockdev. Testbed::plug
 * writes each device into the mock sysfs and, when it is openable, attaches a SimDevice as the
 * ioctl handler of its /dev/bus/usb node. The handler answers the usbdevfs ioctls libusb issues:
 * capabilities, configuration and interface calls, and URBs. Each URB is finished inside the
 * submit call, and its address is queued until a reap call takes it. The handler thread writes
 * DeviceCounters and the test thread reads them; failBulkIn is the only setting the test changes
 * after plugging.
 */
#include "UsbTestbed.h"

#include "tests/support/Hex.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <endian.h>
#include <stdexcept>

namespace usbsim
{
namespace
{
std::string format (const char* formatString, int a, int b = 0)
{
    // 64 bytes is plenty for the "%d\n" text of a configuration value; snprintf truncates anything
    // longer and still ends it with a NUL.
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), formatString, a, b);
    return buffer;
}

// Takes ownership of a non-null GError: it is freed before the throw, so callers must not free it
// again. A failure without a GError, as the mkdir check passes, reads "<what>: failed".
void check (gboolean ok, GError* error, const char* what)
{
    if (ok)
        return;

    const std::string message = std::string (what) + ": " + (error != nullptr ? error->message : "failed");

    if (error != nullptr)
        g_error_free (error);

    throw std::runtime_error (message);
}
} // namespace

Bytes descriptorBytes (const DeviceSpec& recipe)
{
    // The recipe serves as the device descriptor and also supplies its list of configurations.
    return orv::test::usb::descriptorBytes (recipe, recipe.configurations);
}

// Returns a copy under the lock, because the handler thread may append while the test reads.
std::vector<int> DeviceCounters::setConfigurations() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return configurationsSet;
}

void DeviceCounters::recordSetConfiguration (int value)
{
    const std::lock_guard<std::mutex> guard (lock);
    configurationsSet.push_back (value);
}

//==============================================================================
/** One plugged device and the usbdevfs emulation of its node. umockdev calls the handler on
    its own thread; every URB completes at once and waits in `completed` to be reaped. */
struct SimDevice
{
    DeviceSpec recipe;
    std::string sysPath, devNode;
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    DeviceCounters counters;
    // Client-side addresses of finished URBs, in submission order; each reap hands back and drops
    // the oldest.
    std::deque<gsize> completed;
    // A positive errno written by the test thread through failBulkIn and read by the handler
    // thread, hence atomic; 0 means bulk IN succeeds.
    std::atomic<int> bulkInError { 0 };

    static gboolean onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<SimDevice*> (self)->handle (client) ? TRUE : FALSE;
    }

    bool handle (UMockdevIoctlClient* client)
    {
        const auto request = umockdev_ioctl_client_get_request (client);
        auto* arg = umockdev_ioctl_client_get_arg (client);

        switch (request)
        {
            case USBDEVFS_GET_CAPABILITIES:
            {
                // libusb asks for the capabilities once per open. Scatter-gather lets it send a
                // whole bulk buffer as one URB.
                ++counters.opens;
                writeValue<__u32> (arg, USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
                                            | USBDEVFS_CAP_BULK_CONTINUATION);
                return complete (client, 0);
            }
            case USBDEVFS_SUBMITURB:
                return submit (client, arg);
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY:
            {
                // Both the blocking and the non-blocking reap answer EAGAIN when nothing is
                // queued; neither ever waits.
                if (completed.empty())
                    return complete (client, EAGAIN);

                // Like usbdevfs, the reap writes the pointer to the finished URB into the caller's
                // argument.
                writeValue<gsize> (arg, completed.front());
                completed.pop_front();
                return complete (client, 0);
            }
            case USBDEVFS_SETCONFIGURATION:
            {
                const auto value = readValue<int> (arg);
                counters.recordSetConfiguration (value);
                // Mirrors the change in sysfs in the kernel's one-value-per-line form, so anything
                // reading bConfigurationValue sees the configuration just set.
                umockdev_testbed_set_attribute (testbed, sysPath.c_str(), "bConfigurationValue",
                                                format ("%d\n", value).c_str());
                return complete (client, 0);
            }
            case USBDEVFS_CLAIMINTERFACE:
                ++counters.claims;
                return complete (client, 0);
            case USBDEVFS_RELEASEINTERFACE:
            case USBDEVFS_SETINTERFACE:
            case USBDEVFS_CLEAR_HALT:
                return complete (client, 0);
            case USBDEVFS_GETDRIVER:
                return complete (client, ENODATA); // no kernel driver bound
            default:
                return false; // ENOTTY
        }
    }

    static bool complete (UMockdevIoctlClient* client, int error)
    {
        // A non-zero error makes the ioctl return -1 with errno set to that error; 0 makes it
        // return 0.
        umockdev_ioctl_client_complete (client, error == 0 ? 0 : -1, error);
        return true;
    }

    template <typename T>
    static void writeValue (UMockdevIoctlData* arg, T value)
    {
        // Maps the first sizeof (T) bytes of the caller's argument into this process; the
        // reference must be dropped after use.
        auto* data = umockdev_ioctl_data_resolve (arg, 0, sizeof (T), nullptr);
        std::memcpy (data->data, &value, sizeof (T));
        umockdev_ioctl_data_unref (data);
    }

    template <typename T>
    static T readValue (UMockdevIoctlData* arg)
    {
        auto* data = umockdev_ioctl_data_resolve (arg, 0, sizeof (T), nullptr);
        T value;
        std::memcpy (&value, data->data, sizeof (T));
        umockdev_ioctl_data_unref (data);
        return value;
    }

    // The kernel counts every URB's buffer and bookkeeping against usbfs_memory_mb (16 MiB by
    // default) and refuses a submission beyond it; the bookkeeping is a few hundred bytes.
    static constexpr int64_t usbfsMemoryLimit = 16 * 1024 * 1024;
    static constexpr int64_t urbOverhead = 512;

    bool submit (UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        // The URB itself lives in the client's memory; its status and actual_length are written
        // through this mapping and reach the caller.
        auto* urbData = umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*> (urbData->data);
        int status = 0;
        int actual = 0;

        // A control URB shorter than 8 bytes has no room for a setup packet and falls through to
        // EINVAL, as do isochronous and interrupt URBs.
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8)
        {
            // Resolves the URB's embedded buffer pointer: the first 8 bytes hold the setup packet,
            // and any reply data goes right after them.
            auto* buffer = umockdev_ioctl_data_resolve (urbData, offsetof (usbdevfs_urb, buffer),
                                                        (gsize) urb->buffer_length, nullptr);
            usb_ctrlrequest setup;
            std::memcpy (&setup, buffer->data, sizeof (setup));
            const auto reply = control (setup);
            ++counters.controlTransfers;

            if (reply == nullptr)
            {
                status = -EPIPE; // a stall, as a device answers a request it does not know
            }
            else
            {
                // The reply is cut to the room after the setup packet. For example, a 255-byte
                // buffer takes at most 247 reply bytes, and a 4-byte reply gives actual 4.
                actual = (int) std::min<size_t> (reply->size(), (size_t) (urb->buffer_length - 8));
                std::memcpy (buffer->data + 8, reply->data(), (size_t) actual);
            }

            umockdev_ioctl_data_unref (buffer);
        }
        else if (urb->type == USBDEVFS_URB_TYPE_BULK && (int64_t) urb->buffer_length + urbOverhead > usbfsMemoryLimit)
        {
            ++counters.refusedBulkUrbs;
            umockdev_ioctl_data_unref (urbData);
            return complete (client, ENOMEM);
        }
        else if (urb->type == USBDEVFS_URB_TYPE_BULK)
        {
            // Keeps the largest buffer seen for each direction. Only the handler thread writes
            // these counters, so the separate load and store do not race with another writer.
            auto& largest = (urb->endpoint & USB_DIR_IN) != 0 ? counters.largestBulkInUrb : counters.largestBulkOutUrb;
            largest = std::max (largest.load(), urb->buffer_length);
            // Endpoint 0x01 sets bit 1 and endpoint 0x81 sets bit 1 + 16 = 17.
            counters.bulkEndpointsUsed |= 1u << ((urb->endpoint & 0x0F) + ((urb->endpoint & USB_DIR_IN) != 0 ? 16 : 0));

            if ((urb->endpoint & USB_DIR_IN) == 0)
            {
                // The device takes whatever it is sent; the bytes themselves need not travel.
                actual = urb->buffer_length;
                counters.bulkOutBytes += actual;
                ++counters.bulkOutUrbs;
            }
            else if (bulkInError != 0)
            {
                // Fails the URB in place: the submit still succeeds, and the error shows up as a
                // negative status when the URB is reaped.
                status = -bulkInError;
            }
            else
            {
                // Only the start of the buffer is filled, so a 16 MiB read costs no 16 MiB copy.
                const auto marked = (gsize) std::min (urb->buffer_length, 16);
                auto* buffer = umockdev_ioctl_data_resolve (urbData, offsetof (usbdevfs_urb, buffer), marked, nullptr);

                for (gsize i = 0; i < marked; ++i)
                    buffer->data[i] = (guint8) (0xA0 + i);

                umockdev_ioctl_data_unref (buffer);
                actual = urb->buffer_length;
                counters.bulkInBytes += actual;
                ++counters.bulkInUrbs;
            }
        }
        else
        {
            umockdev_ioctl_data_unref (urbData);
            return complete (client, EINVAL);
        }

        urb->status = status;
        urb->actual_length = actual;
        // Queued only after status and length are written, so a reap never returns an unfinished
        // URB.
        completed.push_back ((gsize) urbData->client_addr);
        umockdev_ioctl_data_unref (urbData);
        return complete (client, 0);
    }

    const Bytes* control (const usb_ctrlrequest& setup)
    {
        // The returned pointer stays valid only until the next call on this handler thread; submit
        // copies from it at once.
        static thread_local Bytes reply;
        const auto value = le16toh (setup.wValue);
        const auto index = le16toh (setup.wIndex);

        // Matches only a standard device-to-host GET_DESCRIPTOR for a string, where the high byte
        // of wValue holds the type and the low byte holds the index. The language ID in wIndex is
        // ignored.
        if (setup.bRequestType == USB_DIR_IN && setup.bRequest == USB_REQ_GET_DESCRIPTOR && (value >> 8) == USB_DT_STRING)
        {
            const auto descriptorIndex = (uint8_t) (value & 0xFF);

            // Index 0 always answers with the language list, whatever the recipe's strings hold.
            if (descriptorIndex == 0)
            {
                reply = orv::test::usb::languagesDescriptor();
                return &reply;
            }

            const auto found = recipe.strings.find (descriptorIndex);

            // A string the recipe lacks stalls, as does every unmatched request.
            if (found == recipe.strings.end())
                return nullptr;

            reply = orv::test::usb::stringDescriptor (orv::test::usb::latin1 (found->second));
            return &reply;
        }

        // Vendor requests match on type, request and wIndex, ignoring wValue; the first match in
        // list order wins.
        for (const auto& vendor : recipe.vendorRequests)
        {
            if (vendor.requestType == setup.bRequestType && vendor.request == setup.bRequest && vendor.index == index)
            {
                reply = vendor.reply;
                return &reply;
            }
        }

        return nullptr;
    }
};

struct Testbed::Impl
{
    UMockdevTestbed* testbed = nullptr;
    std::map<std::string, std::unique_ptr<SimDevice>> devices;
};

std::unique_ptr<Testbed> Testbed::create()
{
    auto* testbed = umockdev_testbed_new();

    // The testbed is made before the check, so it has to be released on the refusing path.
    if (! umockdev_in_mock_environment())
    {
        g_object_unref (testbed);
        return nullptr;
    }

    std::unique_ptr<Testbed> result (new Testbed());
    result->impl = std::make_unique<Impl>();
    result->impl->testbed = testbed;
    return result;
}

Testbed::~Testbed()
{
    // The testbed goes first: it stops its worker thread, which may still be calling a handler.
    g_object_unref (impl->testbed);

    // Handlers are released only after the testbed has stopped calling them.
    for (auto& entry : impl->devices)
        if (entry.second->handler != nullptr)
            g_object_unref (entry.second->handler);
}

std::string Testbed::plug (const DeviceSpec& recipe)
{
    auto device = std::make_unique<SimDevice>();
    device->recipe = recipe;
    device->testbed = impl->testbed;
    // For bus 1, port 1 this gives "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"; the record
    // takes the path without its leading "/sys".
    device->sysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string (recipe.bus) + "/"
                      + std::to_string (recipe.bus) + "-" + std::to_string (recipe.port);

    char node[32];
    // For example, bus 1, address 5 gives "bus/usb/001/005", under "/dev/".
    std::snprintf (node, sizeof (node), "bus/usb/%03d/%03d", recipe.bus, recipe.address);
    device->devNode = std::string ("/dev/") + node;

    orv::test::usb::UsbDeviceRecord record;
    record.sysfsPath = device->sysPath.substr (4);
    record.bus = recipe.bus;
    record.address = recipe.address;
    record.withNode = recipe.openable;
    record.vendorId = recipe.vendorId;
    record.productId = recipe.productId;
    record.bcdDevice = recipe.bcdDevice;
    record.configurations = (int) recipe.configurations.size();
    record.descriptors = descriptorBytes (recipe);
    const auto description = orv::test::usb::describeUsbDevice (record);

    GError* error = nullptr;

    // The handler is attached before the device is added, so anything reacting to the new device
    // finds its node already answering.
    if (recipe.openable)
    {
        device->handler = umockdev_ioctl_base_new();
        // The raw pointer stays valid after the unique_ptr moves into the map, because only
        // ownership moves, not the object.
        g_signal_connect (device->handler, "handle-ioctl", G_CALLBACK (&SimDevice::onIoctl), device.get());
        check (umockdev_testbed_attach_ioctl (impl->testbed, device->devNode.c_str(), device->handler, &error), error,
               "attach_ioctl");
    }

    check (umockdev_testbed_add_from_string (impl->testbed, description.c_str(), &error), error, "add_from_string");

    if (! recipe.openable)
    {
        // A missing node would make libusb take the device for unplugged and drop it from its
        // list. A directory in its place fails to open (EISDIR) and the device stays listed,
        // like one the user may not open.
        gchar* root = umockdev_testbed_get_root_dir (impl->testbed);
        const auto path = std::string (root) + device->devNode;
        g_free (root);
        check (g_mkdir_with_parents (path.c_str(), 0755) == 0, nullptr, "mkdir device node");
    }

    const auto sysPath = device->sysPath;
    // Devices are keyed by sysfs path, so bus and port together must be unique.
    impl->devices[sysPath] = std::move (device);
    return sysPath;
}

void Testbed::unplug (const std::string& sysPath)
{
    // The device's entry stays in the map, so its counters can still be read after unplugging.
    umockdev_testbed_uevent (impl->testbed, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device (impl->testbed, sysPath.c_str());
}

void Testbed::failBulkIn (const std::string& sysPath, int error)
{
    // An unknown path throws std::out_of_range from at().
    impl->devices.at (sysPath)->bulkInError = error;
}

const DeviceCounters& Testbed::counters (const std::string& sysPath) const
{
    return impl->devices.at (sysPath)->counters;
}
} // namespace usbsim
