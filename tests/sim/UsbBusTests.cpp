// The umockdev form seen by the real libusb and hidapi: hotplug, descriptors, strings, and
// several devices in one testbed.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <libusb.h>

#include <atomic>
#include <cwchar>
#include <set>
#include <thread>

#include "tests/sim/SimulatedDevice.h"

namespace orv::sim
{
namespace
{
using namespace std::chrono_literals;

// Polls every 5 ms until the condition holds, returning false once the limit has passed. The
// default 3000 ms allows about 600 polls.
bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (5ms);
    }
    return true;
}

// Fixture with a libusb context whose hotplug callback counts arrivals and departures for the test
// ids, and a background thread that runs libusb's event handling so those callbacks fire.
class Libusb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimulatedDevice::requireTestbed();
        ASSERT_EQ (libusb_init (&context), 0);
        ASSERT_NE (libusb_has_capability (LIBUSB_CAP_HAS_HOTPLUG), 0);
        // Registered without LIBUSB_HOTPLUG_ENUMERATE, so devices already present raise no
        // ARRIVED; each test creates its device after SetUp, which makes the counts start at 0.
        ASSERT_EQ (libusb_hotplug_register_callback (
                       context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                       LIBUSB_HOTPLUG_NO_FLAGS, 0x9527, 0xC157, LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, this, &callback),
                   0);
        // libusb runs hotplug callbacks only from event handling; the 50 ms timeout lets the loop
        // see `stop` within about that long.
        events = std::thread ([this] {
            timeval tv { 0, 50000 };
            while (! stop)
                libusb_handle_events_timeout_completed (context, &tv, nullptr);
        });
    }

    void TearDown() override
    {
        // If libusb_init failed, the context stays null and no thread was started, so there is
        // nothing to undo.
        if (context == nullptr)
            return;
        stop = true;
        libusb_hotplug_deregister_callback (context, callback);
        // If an ASSERT in SetUp failed after init, the thread was never started and is not
        // joinable.
        if (events.joinable())
            events.join();
        // The context is freed only after the thread has joined, so no event call can still be
        // using it.
        libusb_exit (context);
    }

    // Runs on the events thread; the counters are atomic because the test thread reads them inside
    // waitFor. Returning 0 keeps the callback registered.
    static int LIBUSB_CALL onHotplug (libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self)
    {
        auto* t = static_cast<Libusb*> (self);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        {
            // Stored before the increment, so a waiter that sees `arrived` reach n reads the
            // address of that arrival.
            t->lastArrivedAddress = libusb_get_device_address (device);
            ++t->arrived;
        }
        else
            ++t->left;
        return 0;
    }

    struct Strings
    {
        std::string manufacturer, product, serial;
        // Stays -1 when no active config descriptor could be read.
        int interfaceClass = -1;
    };

    /** Opens the device at the address and reads what a descriptor report would. */
    bool readStrings (int address, Strings& out)
    {
        // Returns false when no listed device has the address or the open fails; a removed device
        // therefore gives false.
        libusb_device** list = nullptr;
        const auto count = libusb_get_device_list (context, &list);
        bool found = false;
        for (ssize_t i = 0; i < count && ! found; ++i)
        {
            if (libusb_get_device_address (list[i]) != address)
                continue;
            libusb_device_descriptor dd {};
            libusb_get_device_descriptor (list[i], &dd);
            libusb_config_descriptor* config = nullptr;
            if (libusb_get_active_config_descriptor (list[i], &config) == 0)
            {
                // Only the first interface's first alternate setting is checked.
                out.interfaceClass = config->interface[0].altsetting[0].bInterfaceClass;
                libusb_free_config_descriptor (config);
            }
            libusb_device_handle* h = nullptr;
            // The break leaves `found` false; the list is still freed below.
            if (libusb_open (list[i], &h) != 0)
                break;
            // Strings are cut to the 128-byte buffer; an error or an empty result gives an empty
            // string.
            auto get = [h] (uint8_t index) {
                unsigned char text[128] = {};
                const int n = libusb_get_string_descriptor_ascii (h, index, text, sizeof (text));
                return n > 0 ? std::string (reinterpret_cast<char*> (text), static_cast<size_t> (n)) : std::string();
            };
            out.manufacturer = get (dd.iManufacturer);
            out.product = get (dd.iProduct);
            out.serial = get (dd.iSerialNumber);
            libusb_close (h);
            found = true;
        }
        // The 1 drops the list's references to the devices.
        libusb_free_device_list (list, 1);
        return found;
    }

    libusb_context* context = nullptr;
    libusb_hotplug_callback_handle callback {};
    std::thread events;
    std::atomic<bool> stop { false };
    std::atomic<int> arrived { 0 }, left { 0 }, lastArrivedAddress { 0 };
};

TEST_F (Libusb, SeesTheDeviceArriveWithItsStringsLeaveAndComeBackAtANewAddress)
{
    DeviceIdentity id;
    id.manufacturer = "Orv Audio";
    id.product = "Pedal DFU";
    id.serialNumber = "SN42";
    SimulatedDevice device (std::make_shared<DeviceModel> (id));

    ASSERT_TRUE (waitFor ([this] { return arrived == 1; }));
    const int firstAddress = lastArrivedAddress;
    // The address seen by libusb hotplug must be the one the simulated device reports.
    EXPECT_EQ (firstAddress, device.deviceAddress());
    Strings s;
    ASSERT_TRUE (readStrings (firstAddress, s));
    EXPECT_EQ (s.manufacturer, "Orv Audio");
    EXPECT_EQ (s.product, "Pedal DFU");
    EXPECT_EQ (s.serial, "SN42");
    EXPECT_EQ (s.interfaceClass, LIBUSB_CLASS_HID);

    device.unplug();
    ASSERT_TRUE (waitFor ([this] { return left == 1; }));
    // Once LEFT has been seen, nothing answers at the old address.
    EXPECT_FALSE (readStrings (firstAddress, s));

    device.plug();
    // A re-plug enumerates again, so the test expects a new address.
    ASSERT_TRUE (waitFor ([this] { return arrived == 2; }));
    EXPECT_NE (lastArrivedAddress, firstAddress);
    EXPECT_TRUE (readStrings (lastArrivedAddress, s));
}

TEST_F (Libusb, FollowsTheModelThroughAReboot)
{
    auto model = std::make_shared<DeviceModel>();
    // The model is given unplug-at 0 and a 300 ms re-plug delay; the test expects the first output
    // report to fail (-1) instead of writing 65 bytes.
    model->setUnplugAt (0);
    model->setReplugDelay (300ms);
    SimulatedDevice device (model);
    ASSERT_TRUE (waitFor ([this] { return arrived == 1; }));

    auto* h = hid_open (0x9527, 0xC157, nullptr);
    ASSERT_NE (h, nullptr);
    const uint8_t report[65] = { 0x00, 0x01 };
    EXPECT_EQ (hid_write (h, report, sizeof (report)), -1);
    hid_close (h);

    // The testbed then follows the model: a LEFT, and after the re-plug delay a second ARRIVED,
    // both within waitFor's 3 s limit. The model is expected to report plug generation 1
    // afterwards.
    EXPECT_TRUE (waitFor ([this] { return left == 1; }));
    EXPECT_TRUE (waitFor ([this] { return arrived == 2; }));
    EXPECT_EQ (model->plugGeneration(), 1);
}

TEST (SimulatedDevices, ShareOneTestbedEachWithItsOwnStringsAndNode)
{
    // This is a plain test, not the fixture, so it checks for the testbed itself.
    SimulatedDevice::requireTestbed();
    DeviceIdentity first, second;
    first.manufacturer = "Other";
    first.product = "Thing";
    second.serialNumber = "0002";
    SimulatedDevice a (std::make_shared<DeviceModel> (first));
    SimulatedDevice b (std::make_shared<DeviceModel> (second));
    // Two devices in one testbed each get their own hidraw node.
    EXPECT_NE (a.hidrawNode(), b.hidrawNode());

    std::set<std::wstring> seen;
    auto* list = hid_enumerate (0x9527, 0xC157);
    for (auto* d = list; d != nullptr; d = d->next)
    {
        // Collects one manufacturer/product pair per enumerated device; `second` sets only a
        // serial, so its pair is whatever DeviceIdentity defaults to, which the expected set
        // lists.
        seen.insert (std::wstring (d->manufacturer_string) + L"/" + d->product_string);
        // The strings asked of an open handle come from that device (through the fstat shim).
        auto* h = hid_open_path (d->path);
        ASSERT_NE (h, nullptr);
        wchar_t product[64] = {};
        EXPECT_EQ (hid_get_product_string (h, product, 64), 0);
        EXPECT_STREQ (product, d->product_string);
        hid_close (h);
    }
    hid_free_enumeration (list);
    EXPECT_EQ (seen, (std::set<std::wstring> { L"Other/Thing", L"Orv/FX Pedal DFU" }));

    const uint8_t report[65] = { 0x00, 0x01, 0x07 };
    // Opening by serial "0002" picks device b; the report counts show the write reached b's model
    // alone.
    auto* h = hid_open (0x9527, 0xC157, L"0002");
    ASSERT_NE (h, nullptr);
    EXPECT_EQ (hid_write (h, report, sizeof (report)), 65);
    hid_close (h);
    EXPECT_EQ (a.model().reportCount(), 0u);
    EXPECT_EQ (b.model().reportCount(), 1u);
}

} // namespace
} // namespace orv::sim

namespace orv::sim
{
// A paced device holds each write until its slot, like an interrupt endpoint polled at that
// interval; two paced devices written at once keep each their own pace instead of sharing one.
TEST (PacedDevice, HoldsEachWriteUntilItsSlotWithoutHoldingUpAnother)
{
    SimulatedDevice::requireTestbed();
    constexpr int reports = 50;
    constexpr auto interval = std::chrono::milliseconds (4);
    std::vector<std::shared_ptr<DeviceModel>> models;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;

    for (const char* serial : { "0101", "0102" })
    {
        DeviceIdentity identity;
        identity.serialNumber = serial;
        models.push_back (std::make_shared<DeviceModel> (identity));
        devices.push_back (std::make_unique<SimulatedDevice> (models.back()));
        devices.back()->setReportInterval (interval);
    }

    // Opens a node and writes 50 firmware-command reports; it stops and returns false at the first
    // short write, or if the open fails.
    const auto writeAll = [] (const std::string& path)
    {
        auto* device = hid_open_path (path.c_str());
        if (device == nullptr)
            return false;
        uint8_t report[65] = { 0x00, DeviceModel::firmwareCommand };
        bool ok = true;
        for (int i = 0; i < reports && ok; ++i)
            ok = hid_write (device, report, sizeof report) == (int) sizeof report;
        hid_close (device);
        return ok;
    };

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> firstOk { false };
    // One writer per device runs concurrently, so each device's pacing is measured against the
    // other's.
    std::thread first ([&] { firstOk = writeAll (devices[0]->hidrawNode()); });
    const bool secondOk = writeAll (devices[1]->hidrawNode());
    first.join();
    // With 50 reports at 4 ms each, the first needs no wait, so the lower bound is 49 × 4 = 196
    // ms; doing the two devices one after the other would take 392 ms.
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE (firstOk);
    EXPECT_TRUE (secondOk);
    EXPECT_EQ (models[0]->firmwareReportCount(), (size_t) reports);
    EXPECT_EQ (models[1]->firmwareReportCount(), (size_t) reports);
    // Paced: no faster than one report per interval. Not shared: well below the time of both
    // devices' reports one after the other.
    EXPECT_GE (elapsed, (reports - 1) * interval);
    EXPECT_LT (elapsed, 2 * (reports - 1) * interval);
    // Frees hidapi's process-wide state once both handles are closed.
    hid_exit();
}
} // namespace orv::sim
