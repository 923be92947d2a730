#include "tests/sim/SimulatedDevice.h"

#include <umockdev.h>
#include <glib-unix.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <termios.h>
#include <linux/input.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/Hex.h"
#include "tests/support/UsbDescriptors.h"

namespace orv::sim
{
namespace
{
using namespace std::chrono_literals;
using orv::test::hex4;
using orv::test::hexBytes;

// Vendor page 0xFF00: one 64-byte input and one 64-byte output report, no report IDs.
const uint8_t reportDescriptor[] = { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0x15, 0x00, 0x26,
                                     0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x03, 0x15, 0x00,
                                     0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02, 0xC0 };

const char* const hostController = "/devices/pci0000:00/0000:00:14.0/usb1";

// Every change of the testbed goes through this lock. The testbed is never unreferenced: a
// hung-up node's pty master was closed by us, and the testbed would close that number again.
std::mutex testbedLock;
UMockdevTestbed* testbed = nullptr;
int nextHidrawIndex = 0;
int nextHidInstance = 1;
std::set<int> portsInUse;
int nextUsbAddress = 2;
std::atomic<bool> wine8Strings { false };

std::string& testbedFolder()
{
    static auto* folder = new std::string();
    return *folder;
}

// The testbed object stays, but its folder need not outlive the process.
void removeTestbedFolder()
{
    std::error_code ignored;
    if (! testbedFolder().empty())
        std::filesystem::remove_all (testbedFolder(), ignored);
}

UMockdevTestbed* sharedTestbedLocked()
{
    if (testbed == nullptr)
    {
        testbed = umockdev_testbed_new();
        if (auto* root = umockdev_testbed_get_root_dir (testbed))
        {
            testbedFolder() = root;
            g_free (root);
            std::atexit (removeTestbedFolder);
        }
    }
    return umockdev_in_mock_environment() ? testbed : nullptr;
}

// Attribute values in a umockdev description are unescaped like C strings.
std::string escapeValue (const std::string& text)
{
    std::string out;
    for (auto c : text)
    {
        const auto u = static_cast<unsigned char> (c);
        if (c == '\\')
            out += "\\\\";
        else if (u < 0x20 || u == 0x7F)
        {
            char oct[6];
            std::snprintf (oct, sizeof (oct), "\\%03o", u);
            out += oct;
        }
        else
            out += c;
    }
    return out;
}

// Device descriptor + configuration (one HID interface, interrupt IN 0x81 and OUT 0x01).
Bytes usbDescriptors (const DeviceIdentity& id)
{
    namespace usb = orv::test::usb;
    usb::DeviceDescriptor device;
    device.vendorId = id.vendorId;
    device.productId = id.productId;
    device.bcdDevice = id.releaseNumber;
    device.iManufacturer = id.manufacturer.empty() ? 0 : 1;
    device.iProduct = id.product.empty() ? 0 : 2;
    device.iSerialNumber = id.serialNumber.empty() ? 0 : 3;

    usb::AltSetting hid;
    hid.interfaceClass = 3;
    // The HID descriptor: HID 1.11, one report descriptor of this length.
    hid.extra = { 9, 0x21 };
    usb::put16 (hid.extra, 0x0111);
    usb::append (hid.extra, { 0, 1, 0x22 });
    usb::put16 (hid.extra, sizeof (reportDescriptor));

    for (uint8_t address : { uint8_t (0x81), uint8_t (0x01) })
        hid.endpoints.push_back ({ address, USB_ENDPOINT_XFER_INT, 64, 1, false, 0, 0, {} });

    usb::Configuration config;
    config.interfaces.push_back ({ { hid } });
    return usb::descriptorBytes (device, { config });
}

void connectSignal (UMockdevIoctlBase* handler, const char* signal, GCallback callback, void* data)
{
    g_signal_connect_data (handler, signal, callback, data, nullptr, static_cast<GConnectFlags> (0));
}

} // namespace

/** One plug-in of a device: its sysfs tree, nodes and handlers. Kept for the life of the process,
    because the testbed's handler threads may still call into an unplugged node. */
struct PluggedNode
{
    std::shared_ptr<DeviceModel> model;
    int generation = 0;
    int port = 0, address = 0, hidraw = 0, hidInstance = 0;
    std::atomic<bool> alive { true };
    int masterFd = -1;
    /** The node's other end, opened only to ask how much the host has not read yet. */
    int backlogFd = -1;
    std::string sysfsRoot, usbDevnode, hidrawDevnode;
    std::vector<std::string> treeBottomUp;

    std::mutex lock;   // the fields below
    std::deque<gulong> reapedUrbs;
    Bytes feature;

    // Pacing: the device's minimum interval between output reports, shared with its owner so
    // that a change applies to the current plug-in, and the time the next report may complete.
    std::shared_ptr<std::atomic<int64_t>> reportIntervalUs;
    std::chrono::steady_clock::time_point nextReportSlot;
};

namespace
{
std::vector<std::unique_ptr<PluggedNode>>& allNodes()
{
    static auto* nodes = new std::vector<std::unique_ptr<PluggedNode>>();
    return *nodes;
}

gboolean handleHidIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto* node = static_cast<PluggedNode*> (data);
    const auto request = umockdev_ioctl_client_get_request (client);
    auto* arg = umockdev_ioctl_client_get_arg (client);
    if (! node->alive)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return TRUE;
    }

    auto resolve = [arg] (size_t size) { return umockdev_ioctl_data_resolve (arg, 0, size, nullptr); };
    const auto& id = node->model->identity();
    long result = 0;

    if (request == HIDIOCGRDESCSIZE)
    {
        auto* d = resolve (sizeof (int));
        const int size = sizeof (reportDescriptor);
        std::memcpy (d->data, &size, sizeof (size));
        g_object_unref (d);
    }
    else if (request == HIDIOCGRDESC)
    {
        auto* d = resolve (sizeof (hidraw_report_descriptor));
        hidraw_report_descriptor rd {};
        rd.size = sizeof (reportDescriptor);
        std::memcpy (rd.value, reportDescriptor, sizeof (reportDescriptor));
        std::memcpy (d->data, &rd, sizeof (rd));
        g_object_unref (d);
    }
    else if (request == HIDIOCGRAWINFO)
    {
        auto* d = resolve (sizeof (hidraw_devinfo));
        hidraw_devinfo info {};
        info.bustype = BUS_USB;
        info.vendor = static_cast<__s16> (id.vendorId);
        info.product = static_cast<__s16> (id.productId);
        std::memcpy (d->data, &info, sizeof (info));
        g_object_unref (d);
    }
    else if (_IOC_TYPE (request) == 'H' && (_IOC_NR (request) == 0x06 || _IOC_NR (request) == 0x07))
    {
        // HIDIOCSFEATURE / HIDIOCGFEATURE (length in the request): the device keeps the last one.
        const auto length = static_cast<size_t> (_IOC_SIZE (request));
        auto* d = resolve (length);
        std::lock_guard<std::mutex> l (node->lock);
        if (_IOC_NR (request) == 0x06)
        {
            node->feature.assign (d->data, d->data + length);
            result = static_cast<long> (length);
        }
        else
        {
            const auto n = std::min (length, node->feature.size());
            if (n > 1)
                std::memcpy (d->data + 1, node->feature.data() + 1, n - 1);
            result = static_cast<long> (n);
        }
        g_object_unref (d);
    }
    else
        return FALSE;   // umockdev answers -1 ENOTTY

    umockdev_ioctl_client_complete (client, result, 0);
    return TRUE;
}

/** A write held until its report slot, and the timer that releases it. */
struct DeferredWrite
{
    UMockdevIoctlClient* client;
    int timerFd;
};

gboolean completeDeferredWrite (gint, GIOCondition, gpointer data)
{
    auto* deferred = static_cast<DeferredWrite*> (data);
    auto* arg = umockdev_ioctl_client_get_arg (deferred->client);
    umockdev_ioctl_client_complete (deferred->client, static_cast<long> (arg->data_len), 0);
    return G_SOURCE_REMOVE;
}

void releaseDeferredWrite (gpointer data)
{
    auto* deferred = static_cast<DeferredWrite*> (data);
    g_object_unref (deferred->client);
    close (deferred->timerFd);
    delete deferred;
}

/** Completes an accepted write at its report slot. The wait does not hold the handler's
    thread: the completion is a source on the handler's context that becomes ready at the slot,
    and the node's other requests go on being served meanwhile. The slot is kept by a timerfd:
    a GLib ready time is rounded up to whole milliseconds, which would make each 1 ms slot late
    by up to a slot and shift the device's frame clock by the writer's round trip. */
bool deferUntilSlot (PluggedNode& node, UMockdevIoctlClient* client)
{
    const auto interval = node.reportIntervalUs != nullptr ? node.reportIntervalUs->load() : 0;
    if (interval <= 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point slot;
    {
        std::lock_guard<std::mutex> l (node.lock);
        slot = std::max (now, node.nextReportSlot);
        node.nextReportSlot = slot + std::chrono::microseconds (interval);
    }
    const auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds> (slot - now).count();
    if (waitNs <= 0)
        return false;
    const int timerFd = timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0)
        return false;
    itimerspec expiry {};
    expiry.it_value.tv_sec = static_cast<time_t> (waitNs / 1000000000);
    expiry.it_value.tv_nsec = static_cast<long> (waitNs % 1000000000);
    if (timerfd_settime (timerFd, 0, &expiry, nullptr) != 0)
    {
        close (timerFd);
        return false;
    }
    auto* source = g_unix_fd_source_new (timerFd, G_IO_IN);
    g_source_set_callback (source, G_SOURCE_FUNC (completeDeferredWrite),
                           new DeferredWrite { static_cast<UMockdevIoctlClient*> (g_object_ref (client)), timerFd },
                           releaseDeferredWrite);
    g_source_attach (source, g_main_context_get_thread_default());
    g_source_unref (source);
    return true;
}

gboolean handleHidWrite (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto* node = static_cast<PluggedNode*> (data);
    auto* arg = umockdev_ioctl_client_get_arg (client);
    if (! node->alive)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return TRUE;
    }
    // Taking the write here (not through the pty) keeps every report's boundaries exact.
    const auto length = static_cast<size_t> (arg->data_len);
    switch (node->model->receiveOutputReport (arg->data, length))
    {
        case DeviceModel::WriteResult::accepted:
            if (! deferUntilSlot (*node, client))
                umockdev_ioctl_client_complete (client, static_cast<long> (length), 0);
            break;
        case DeviceModel::WriteResult::failed:
            umockdev_ioctl_client_complete (client, -1, EIO);
            break;
        case DeviceModel::WriteResult::unplugged:
            umockdev_ioctl_client_complete (client, -1, ENODEV);
            break;
    }
    return TRUE;
}

int stringDescriptor (const DeviceIdentity& id, int index, uint8_t* out, int maxLength)
{
    Bytes d;
    if (index == 0)
        d = orv::test::usb::languagesDescriptor();
    else
    {
        const std::string* text = index == 1 ? &id.manufacturer : index == 2 ? &id.product
                                                : index == 3           ? &id.serialNumber
                                                                       : nullptr;
        if (text == nullptr || text->empty())
            return -1;
        d = orv::test::usb::stringDescriptor (orv::test::usb::utf16 (*text));
    }
    const auto n = std::min (static_cast<int> (d.size()), maxLength);
    std::memcpy (out, d.data(), static_cast<size_t> (n));
    return n;
}

// usbdevfs, control endpoint only: enough for libusb_open and string descriptors.
gboolean handleUsbIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto* node = static_cast<PluggedNode*> (data);
    const auto request = umockdev_ioctl_client_get_request (client);
    auto* arg = umockdev_ioctl_client_get_arg (client);
    if (! node->alive)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return TRUE;
    }

    if (request == USBDEVFS_GET_CAPABILITIES)
    {
        auto* d = umockdev_ioctl_data_resolve (arg, 0, sizeof (__u32), nullptr);
        const __u32 caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy (d->data, &caps, sizeof (caps));
        g_object_unref (d);
        umockdev_ioctl_client_complete (client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_SUBMITURB)
    {
        auto* d = umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), nullptr);
        usbdevfs_urb urb;
        std::memcpy (&urb, d->data, sizeof (urb));
        if (urb.type != USBDEVFS_URB_TYPE_CONTROL || urb.buffer_length < 8)
        {
            g_object_unref (d);
            umockdev_ioctl_client_complete (client, -1, EINVAL);
            return TRUE;
        }
        auto* buffer = umockdev_ioctl_data_resolve (d, offsetof (usbdevfs_urb, buffer),
                                                    static_cast<gsize> (urb.buffer_length), nullptr);
        usb_ctrlrequest setup;
        std::memcpy (&setup, buffer->data, sizeof (setup));
        const int wanted = std::min (static_cast<int> (setup.wLength), urb.buffer_length - 8);
        int n = -1;
        if (setup.bRequestType == USB_DIR_IN && setup.bRequest == USB_REQ_GET_DESCRIPTOR
            && (setup.wValue >> 8) == USB_DT_STRING)
            n = stringDescriptor (node->model->identity(), setup.wValue & 0xFF, buffer->data + 8, wanted);
        else if (setup.bRequestType == (USB_DIR_IN | USB_RECIP_INTERFACE) && setup.bRequest == USB_REQ_GET_DESCRIPTOR
                 && (setup.wValue >> 8) == 0x22)
        {
            n = std::min (wanted, static_cast<int> (sizeof (reportDescriptor)));
            std::memcpy (buffer->data + 8, reportDescriptor, static_cast<size_t> (n));
        }
        urb.status = n < 0 ? -EPIPE : 0;   // anything else stalls
        urb.actual_length = n < 0 ? 0 : n;
        std::memcpy (d->data, &urb, sizeof (urb));
        {
            std::lock_guard<std::mutex> l (node->lock);
            node->reapedUrbs.push_back (d->client_addr);
        }
        g_object_unref (buffer);
        g_object_unref (d);
        umockdev_ioctl_client_complete (client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB)
    {
        gulong urbAddress = 0;
        {
            std::lock_guard<std::mutex> l (node->lock);
            if (node->reapedUrbs.empty())
            {
                umockdev_ioctl_client_complete (client, -1, EAGAIN);
                return TRUE;
            }
            urbAddress = node->reapedUrbs.front();
            node->reapedUrbs.pop_front();
        }
        auto* d = umockdev_ioctl_data_resolve (arg, 0, sizeof (void*), nullptr);
        std::memcpy (d->data, &urbAddress, sizeof (void*));
        g_object_unref (d);
        umockdev_ioctl_client_complete (client, 0, 0);
        return TRUE;
    }
    return FALSE;
}

std::string describe (const PluggedNode& n)
{
    const auto& id = n.model->identity();
    const auto vid = hex4 (id.vendorId), pid = hex4 (id.productId);
    std::string VID = vid, PID = pid;
    for (auto* s : { &VID, &PID })
        for (auto& c : *s)
            c = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
    char hidDir[32];
    std::snprintf (hidDir, sizeof (hidDir), "0003:%s:%s.%04X", VID.c_str(), PID.c_str(), n.hidInstance);
    const auto port = "1-" + std::to_string (n.port);
    char product[32];
    std::snprintf (product, sizeof (product), "%x/%x/%x", id.vendorId, id.productId, id.releaseNumber);

    std::string name = id.manufacturer;
    if (! id.product.empty())
        name += (name.empty() ? "" : " ") + id.product;
    if (name.empty())
        name = "HID " + vid + ":" + pid;
    if (wine8Strings)
        name = id.product;

    orv::test::usb::UsbDeviceRecord usbDevice;
    usbDevice.sysfsPath = n.sysfsRoot;
    usbDevice.address = n.address;
    usbDevice.speed = 12;
    usbDevice.vendorId = id.vendorId;
    usbDevice.productId = id.productId;
    usbDevice.bcdDevice = id.releaseNumber;
    usbDevice.descriptors = usbDescriptors (id);
    usbDevice.properties = { { "ID_VENDOR_ID", vid }, { "ID_MODEL_ID", pid } };
    // The kernel has no attribute for a string the device does not have.
    for (const auto& [attribute, text] : { std::pair { "manufacturer", &id.manufacturer },
                                           std::pair { "product", &id.product },
                                           std::pair { "serial", &id.serialNumber } })
        if (! text->empty())
            usbDevice.attributes.emplace_back (attribute, escapeValue (*text));
    std::string s = orv::test::usb::describeUsbDevice (usbDevice) + "\n";

    const auto interfacePath = n.sysfsRoot + "/" + port + ":1.0";
    s += "P: " + interfacePath + "\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\n";
    s += "E: PRODUCT=" + std::string (product) + "\nE: INTERFACE=3/0/0\nE: SUBSYSTEM=usb\n";
    s += "A: bInterfaceNumber=00\\n\nA: bInterfaceClass=03\\n\nA: bNumEndpoints=02\\n\n\n";

    const auto hidPath = interfacePath + "/" + hidDir;
    s += "P: " + hidPath + "\nE: DRIVER=hid-generic\n";
    s += "E: HID_ID=0003:0000" + VID + ":0000" + PID + "\n";
    s += "E: HID_NAME=" + escapeValue (name) + "\n";
    s += "E: HID_PHYS=usb-0000:00:14.0-" + std::to_string (n.port) + "/input0\n";
    s += "E: HID_UNIQ=" + escapeValue (id.serialNumber) + "\nE: SUBSYSTEM=hid\n";
    s += "H: report_descriptor=" + hexBytes (reportDescriptor, sizeof (reportDescriptor))
         + "\n\n";

    const auto hidraw = "hidraw" + std::to_string (n.hidraw);
    s += "P: " + hidPath + "/hidraw/" + hidraw + "\nN: " + hidraw + "\nE: DEVNAME=/dev/" + hidraw + "\n";
    s += "E: MAJOR=240\nE: MINOR=" + std::to_string (n.hidraw) + "\nE: SUBSYSTEM=hidraw\n";
    s += "A: dev=240:" + std::to_string (n.hidraw) + "\\n\nL: device=../../../" + hidDir + "\n";
    if (wine8Strings)
        for (const auto& [attribute, text] :
             { std::pair { "manufacturer", &id.manufacturer }, std::pair { "product", &id.product },
               std::pair { "serial", &id.serialNumber } })
            if (! text->empty())
                s += "A: " + std::string (attribute) + "=" + escapeValue (*text) + "\n";
    return s;
}

} // namespace

struct SimulatedDevice::Impl
{
    std::shared_ptr<DeviceModel> model;
    int port = 0;

    mutable std::mutex lock;   // current, last
    PluggedNode* current = nullptr;
    PluggedNode* last = nullptr;

    std::atomic<RemovalOrder> removalOrder { RemovalOrder::childrenFirst };
    std::atomic<bool> stopping { false };
    std::thread service;
    std::shared_ptr<std::atomic<int64_t>> reportIntervalUs = std::make_shared<std::atomic<int64_t>> (0);

    void plugLocked();
    void unplugLocked();
    void syncLocked();
    bool inSyncLocked();
    void serve();
    void deliver (const InputReport& report, int generation);
};

void SimulatedDevice::Impl::plugLocked()
{
    std::lock_guard<std::mutex> tl (testbedLock);
    auto* tb = sharedTestbedLocked();
    if (tb == nullptr)
        return;

    auto node = std::make_unique<PluggedNode>();
    auto& n = *node;
    n.model = model;
    n.generation = model->plugGeneration();
    n.reportIntervalUs = reportIntervalUs;
    n.port = port;
    n.address = nextUsbAddress++;
    n.hidraw = nextHidrawIndex++;
    n.hidInstance = nextHidInstance++;
    n.sysfsRoot = std::string (hostController) + "/1-" + std::to_string (port);
    char address[8];
    std::snprintf (address, sizeof (address), "%03d", n.address);
    n.usbDevnode = "/dev/bus/usb/001/" + std::string (address);
    n.hidrawDevnode = "/dev/hidraw" + std::to_string (n.hidraw);

    // Handlers first, so that a program reacting to the "add" uevent at once finds them.
    auto* usbHandler = umockdev_ioctl_base_new();
    connectSignal (usbHandler, "handle-ioctl", reinterpret_cast<GCallback> (handleUsbIoctl), &n);
    umockdev_testbed_attach_ioctl (tb, n.usbDevnode.c_str(), usbHandler, nullptr);
    auto* hidHandler = umockdev_ioctl_base_new();
    connectSignal (hidHandler, "handle-ioctl", reinterpret_cast<GCallback> (handleHidIoctl), &n);
    connectSignal (hidHandler, "handle-write", reinterpret_cast<GCallback> (handleHidWrite), &n);
    umockdev_testbed_attach_ioctl (tb, n.hidrawDevnode.c_str(), hidHandler, nullptr);

    GError* error = nullptr;
    if (! umockdev_testbed_add_from_string (tb, describe (n).c_str(), &error))
    {
        std::fprintf (stderr, "simulated device: %s\n", error != nullptr ? error->message : "add failed");
        g_clear_error (&error);
        return;
    }
    n.masterFd = umockdev_testbed_get_dev_fd (tb, n.hidrawDevnode.c_str());
    if (n.masterFd >= 0)
    {
        fcntl (n.masterFd, F_SETFL, fcntl (n.masterFd, F_GETFL) | O_NONBLOCK);
        if (const char* pts = ptsname (n.masterFd))
            n.backlogFd = open (pts, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

        // A report written into the master reaches the host's side of the pty through the
        // kernel's flip buffers, and may arrive there in two pieces; with the one-byte minimum
        // of a raw terminal, a read between them took the first piece alone and every read
        // after it started inside a report. A minimum of one report makes poll and read wait
        // for a whole one, as a hidraw node hands out whole reports.
        termios mode {};
        if (n.backlogFd >= 0 && tcgetattr (n.backlogFd, &mode) == 0)
        {
            mode.c_cc[VMIN] = (cc_t) std::tuple_size<InputReport>::value;
            mode.c_cc[VTIME] = 0;
            tcsetattr (n.backlogFd, TCSANOW, &mode);
        }
    }

    const auto interfacePath = n.sysfsRoot + "/1-" + std::to_string (port) + ":1.0";
    char hidDir[32];
    std::snprintf (hidDir, sizeof (hidDir), "/0003:%04X:%04X.%04X", model->identity().vendorId,
                   model->identity().productId, n.hidInstance);
    const auto hidPath = interfacePath + hidDir;
    n.treeBottomUp = { "/sys" + hidPath + "/hidraw/hidraw" + std::to_string (n.hidraw), "/sys" + hidPath,
                       "/sys" + interfacePath, "/sys" + n.sysfsRoot };

    current = last = node.get();
    allNodes().push_back (std::move (node));
}

void SimulatedDevice::Impl::unplugLocked()
{
    if (current == nullptr)
        return;
    auto& n = *current;
    current = nullptr;
    n.alive = false;

    std::lock_guard<std::mutex> tl (testbedLock);
    // The kernel's order takes the uevent attributes of the interface and the HID device
    // (treeBottomUp[2] and [1]) away first, top-down. umockdev builds a "remove" uevent's
    // properties from that file, while the kernel sends them from memory: the text is kept and
    // put back for the event.
    std::vector<std::pair<std::string, std::string>> removedAttributes;   // file, text
    if (removalOrder == RemovalOrder::asTheKernel)
        for (const auto index : { 2, 1 })
        {
            const auto file = testbedFolder() + n.treeBottomUp[static_cast<size_t> (index)] + "/uevent";
            gchar* text = nullptr;
            if (g_file_get_contents (file.c_str(), &text, nullptr, nullptr))
            {
                removedAttributes.emplace_back (file, text);
                g_free (text);
                unlink (file.c_str());
            }
        }
    // Then children first, each "remove" uevent before its sysfs folder goes. Removing only
    // the top leaves the children's class links, and a later plug-in aborts.
    for (const auto& path : n.treeBottomUp)
    {
        for (const auto& [file, text] : removedAttributes)
            if (file == testbedFolder() + path + "/uevent")
                if (auto* f = std::fopen (file.c_str(), "w"))
                {
                    std::fputs (text.c_str(), f);
                    std::fclose (f);
                }
        umockdev_testbed_uevent (testbed, path.c_str(), "remove");
        umockdev_testbed_remove_device (testbed, path.c_str());
    }

    if (n.masterFd >= 0)
    {
        // Hang up the node: the slave side sees POLLHUP, so reads by the host fail as on a
        // removed hidraw device. umockdev 0.17 keeps a stale pty map entry that would confuse
        // the next node on this pty, so it goes too.
        if (const char* pts = ptsname (n.masterFd))
        {
            std::string name = pts;
            for (auto& c : name)
                if (c == '/')
                    c = '_';
            if (const char* dir = std::getenv ("UMOCKDEV_DIR"))
                unlink ((std::string (dir) + "/dev/.ptymap/" + name).c_str());
        }
        close (n.masterFd);
        n.masterFd = -1;
    }
    if (n.backlogFd >= 0)
    {
        close (n.backlogFd);
        n.backlogFd = -1;
    }
}

bool SimulatedDevice::Impl::inSyncLocked()
{
    const bool present = model->isPresent();
    if (current == nullptr)
        return ! present;
    return present && current->generation == model->plugGeneration();
}

void SimulatedDevice::Impl::syncLocked()
{
    if (inSyncLocked())
        return;
    unplugLocked();
    if (model->isPresent())
        plugLocked();
}

void SimulatedDevice::Impl::deliver (const InputReport& report, int generation)
{
    // The pty holds what the host has not read yet. It is a byte stream: a write that finds
    // its buffer nearly full is cut, and from then on the host's reads no longer start at a
    // report's first byte (a real hidraw node hands out whole reports). So a report is written
    // only while little is waiting, and the buffer never fills. The lock keeps an unplug from
    // closing the master under the write.
    constexpr int maxBacklogBytes = 16 * 64;
    size_t done = 0;
    while (done < report.size() && ! stopping)
    {
        {
            std::lock_guard<std::mutex> l (lock);
            if (current == nullptr || current->generation != generation || current->masterFd < 0)
                return;
            int waiting = 0;
            const bool full = done == 0 && current->backlogFd >= 0 && ioctl (current->backlogFd, FIONREAD, &waiting) == 0
                              && waiting > maxBacklogBytes;
            const auto n = full ? -1 : write (current->masterFd, report.data() + done, report.size() - done);
            if (n > 0)
            {
                done += static_cast<size_t> (n);
                continue;
            }
            if (n < 0 && ! full && errno != EAGAIN && errno != EINTR)
                return;
        }
        std::this_thread::sleep_for (2ms);
    }
}

void SimulatedDevice::Impl::serve()
{
    while (! stopping)
    {
        int generation = -1;
        {
            std::lock_guard<std::mutex> l (lock);
            syncLocked();
            if (current != nullptr)
                generation = current->generation;
        }
        if (generation < 0)
        {
            std::this_thread::sleep_for (5ms);
            continue;
        }
        InputReport report;
        if (model->readInputReport (report, 10, generation) == DeviceModel::ReadResult::report)
            deliver (report, generation);
    }
}

SimulatedDevice::SimulatedDevice (std::shared_ptr<DeviceModel> m, bool plugNow)
    : deviceModel (std::move (m)), impl (std::make_unique<Impl>())
{
    impl->model = deviceModel;
    {
        // The lowest free hub port, as when a device is plugged into the first free socket;
        // it keeps the enumeration order (by sysfs path) the order of construction.
        std::lock_guard<std::mutex> tl (testbedLock);
        while (portsInUse.count (impl->port) != 0 || impl->port == 0)
            ++impl->port;
        portsInUse.insert (impl->port);
    }
    if (! plugNow)
        deviceModel->unplug();
    {
        std::lock_guard<std::mutex> l (impl->lock);
        impl->syncLocked();
    }
    impl->service = std::thread ([this] { impl->serve(); });
}

SimulatedDevice::~SimulatedDevice()
{
    impl->stopping = true;
    impl->service.join();
    std::lock_guard<std::mutex> l (impl->lock);
    impl->unplugLocked();
    std::lock_guard<std::mutex> tl (testbedLock);
    portsInUse.erase (impl->port);
}

void SimulatedDevice::plug()
{
    deviceModel->plug();
    std::lock_guard<std::mutex> l (impl->lock);
    impl->syncLocked();
}

void SimulatedDevice::unplug()
{
    deviceModel->unplug();
    std::lock_guard<std::mutex> l (impl->lock);
    impl->syncLocked();
}

bool SimulatedDevice::isPlugged() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->current != nullptr;
}

bool SimulatedDevice::waitUntilSynced (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> l (impl->lock);
            impl->syncLocked();
            if (impl->inSyncLocked())
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (5ms);
    }
}

std::string SimulatedDevice::hidrawNode() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->last != nullptr ? impl->last->hidrawDevnode : std::string();
}

std::string SimulatedDevice::usbNode() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->last != nullptr ? impl->last->usbDevnode : std::string();
}

std::string SimulatedDevice::sysfsPath() const
{
    return "/sys" + std::string (hostController) + "/1-" + std::to_string (impl->port);
}

int SimulatedDevice::deviceAddress() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    return impl->last != nullptr ? impl->last->address : 0;
}

void SimulatedDevice::setReportInterval (std::chrono::microseconds interval)
{
    impl->reportIntervalUs->store (interval.count());
}

void SimulatedDevice::setRemovalOrder (RemovalOrder order)
{
    impl->removalOrder = order;
}

int SimulatedDevice::portNumber() const
{
    return impl->port;
}

bool SimulatedDevice::testbedAvailable()
{
    std::lock_guard<std::mutex> tl (testbedLock);
    return sharedTestbedLocked() != nullptr;
}

void SimulatedDevice::placeStringsForWine8()
{
    wine8Strings = true;
}

void SimulatedDevice::requireTestbed()
{
    if (testbedAvailable())
        return;
    std::fprintf (stderr, "no umockdev testbed: run under umockdev-wrapper\n");
    std::fflush (nullptr);
    std::_Exit (77);
}

} // namespace orv::sim

// umockdev before 0.19.2 does not wrap fstat(): hidapi's hid_get_*_string (handle) maps the fd's
// st_rdev to a udev device and finds the pty's numbers instead of the emulated node's. This
// reports the emulated major:minor that umockdev records in its pty map.
extern "C" int fstat (int fd, struct stat* st) noexcept
{
    using Fstat = int (*) (int, struct stat*);
    static const auto real = reinterpret_cast<Fstat> (dlsym (RTLD_NEXT, "fstat"));
    const int result = real (fd, st);
    const char* dir = std::getenv ("UMOCKDEV_DIR");
    if (result != 0 || dir == nullptr)
        return result;

    char link[64], target[256];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const auto n = readlink (link, target, sizeof (target) - 1);
    if (n <= 0)
        return result;
    target[n] = 0;
    for (char* c = target; *c != 0; ++c)
        if (*c == '/')
            *c = '_';

    char map[512], numbers[32];
    std::snprintf (map, sizeof (map), "%s/dev/.ptymap/%s", dir, target);
    const auto m = readlink (map, numbers, sizeof (numbers) - 1);
    unsigned major = 0, minor = 0;
    if (m > 0)
    {
        numbers[m] = 0;
        if (std::sscanf (numbers, "%u:%u", &major, &minor) == 2)
            st->st_rdev = makedev (major, minor);
    }
    return result;
}

// Sanitizer settings every testbed program needs, whatever environment it is started in.
// AddressSanitizer: the umockdev preload library comes first in the link order. ThreadSanitizer:
// umockdev, GLib and libudev are not instrumented and their own locking (futex-based GMutex)
// is invisible, so their worker threads are reported as racing with the testbed calls.
extern "C" const char* __asan_default_options()
{
    return "verify_asan_link_order=0:detect_leaks=0";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libumockdev.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libudev.so.1\n";
}
