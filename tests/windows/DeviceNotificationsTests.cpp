// The USB manager's device notifications on Windows: WM_DEVICECHANGE messages with the
// payloads the system sends, delivered to the manager's hidden window, become the listener
// events of the watched pairs, on the message thread.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "toolkit/usb/OrvLibUSBManager.h"

#include "tests/windows/InterfaceBroadcast.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace juce;

namespace
{
constexpr auto hidInterface = L"\\\\?\\HID#VID_9527&PID_C157&MI_00#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr auto usbInterface = L"\\\\?\\usb#vid_9527&pid_c157#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr auto otherDevice = L"\\\\?\\HID#VID_0483&PID_DF11&MI_00#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr auto swappedIds = L"\\\\?\\HID#VID_C157&PID_9527#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr auto noIds = L"\\\\?\\ROOT#SYSTEM#0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

using orv::test::InterfaceBroadcast;

// Keeps every event in arrival order; onMessageThread turns false and stays false once any call
// arrives off the message thread.
struct Recorder : OrvLibUSBManager::Listener
{
    void usbDeviceChanged (int event) override
    {
        events.push_back (event);
        onMessageThread = onMessageThread && MessageManager::getInstance()->isThisTheMessageThread();
    }

    std::vector<int> events;
    bool onMessageThread = true;
};

struct NotificationWindow : ::testing::Test
{
    void SetUp() override
    {
        // The pair is watched and the listener added before the window is fetched, so every
        // message sent afterwards is judged against 9527:C157.
        manager = OrvLibUSBManager::getInstance();
        manager->addDevice (0x9527, 0xC157);
        manager->addListener (&recorder);
        window = (HWND) manager->getNotificationWindow();
        ASSERT_NE (window, nullptr);
    }

    // Deleting the manager also destroys its window, so each test gets a fresh one.
    void TearDown() override { OrvLibUSBManager::deleteInstance(); }

    OrvLibUSBManager* manager = nullptr;
    Recorder recorder;
    HWND window = nullptr;
};
} // namespace

TEST_F (NotificationWindow, TheWindowIsHiddenAndMessageOnly)
{
    EXPECT_TRUE (IsWindow (window));
    EXPECT_FALSE (IsWindowVisible (window));
    // A message-only window has no top-level ancestor among the desktop's children.
    EXPECT_NE (GetAncestor (window, GA_PARENT), GetDesktopWindow());
}

TEST_F (NotificationWindow, MessagesBecomeTheEventsOfTheWatchedPair)
{
    struct Case
    {
        const char* what;
        WPARAM kind;
        const wchar_t* path;   // null: no payload
        std::vector<int> expected;
    };

    // Only an arrival or a completed removal whose path carries the watched ids gives an event,
    // plus DBT_DEVNODES_CHANGED with no payload; query, pending, configuration and payload-less
    // arrival give nothing.
    const Case cases[] = {
        { "HID interface arrives", DBT_DEVICEARRIVAL, hidInterface, { OrvLibUSBManager::deviceArrived } },
        { "HID interface leaves", DBT_DEVICEREMOVECOMPLETE, hidInterface, { OrvLibUSBManager::deviceLeft } },
        { "USB device arrives (lower-case path)", DBT_DEVICEARRIVAL, usbInterface, { OrvLibUSBManager::deviceArrived } },
        { "USB device leaves", DBT_DEVICEREMOVECOMPLETE, usbInterface, { OrvLibUSBManager::deviceLeft } },
        { "devices changed somewhere", DBT_DEVNODES_CHANGED, nullptr, { OrvLibUSBManager::devicesChanged } },
        { "another device arrives", DBT_DEVICEARRIVAL, otherDevice, {} },
        { "the ids swapped", DBT_DEVICEARRIVAL, swappedIds, {} },
        { "a path without ids", DBT_DEVICEREMOVECOMPLETE, noIds, {} },
        { "removal asked, not done", DBT_DEVICEQUERYREMOVE, hidInterface, {} },
        { "removal pending", DBT_DEVICEREMOVEPENDING, hidInterface, {} },
        { "configuration changed", DBT_CONFIGCHANGED, nullptr, {} },
        { "arrival without payload", DBT_DEVICEARRIVAL, nullptr, {} },
    };

    for (const auto& c : cases)
    {
        // Cleared for each case: the message is sent from the window's own thread, so the window
        // procedure runs inside SendMessageW and its events are already recorded when EXPECT_EQ
        // checks them.
        recorder.events.clear();
        std::unique_ptr<InterfaceBroadcast> payload;

        if (c.path != nullptr)
            payload = std::make_unique<InterfaceBroadcast> (c.path);

        // Cases without a path send an lParam of 0, that is, no broadcast header.
        SendMessageW (window, WM_DEVICECHANGE, c.kind, payload != nullptr ? payload->lParam() : 0);
        EXPECT_EQ (recorder.events, c.expected) << c.what;
    }

    EXPECT_TRUE (recorder.onMessageThread);
}

TEST_F (NotificationWindow, AVolumeArrivalIsNotADevice)
{
    DEV_BROADCAST_VOLUME volume {};
    volume.dbcv_size = sizeof (volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Bit 4 of the unit mask is drive E. The header's device type is a volume, not an interface,
    // so even an arrival produces no event.
    volume.dbcv_unitmask = 1u << 4;
    SendMessageW (window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, (LPARAM) &volume);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (NotificationWindow, NotificationsFromAnotherThreadArriveThroughTheMessageLoop)
{
    // The system sends device notifications from outside the program's message thread; they
    // are handled when that thread's message loop runs.
    InterfaceBroadcast arrival (hidInterface);
    std::atomic<bool> delivered { false };
    // A message sent from another thread waits until the window's thread pumps messages; the
    // 10-second timeout keeps a failing test from hanging for ever.
    std::thread sender ([&]
    {
        DWORD_PTR result = 0;
        delivered = SendMessageTimeoutW (window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, arrival.lParam(), SMTO_NORMAL,
                                         10000, &result) != 0;
    });

    // Nothing pumps messages during this sleep, so any event recorded by now would have been
    // handled on the sending thread.
    Thread::sleep (200);
    EXPECT_TRUE (recorder.events.empty()) << "handled outside the message loop";

    const auto end = Time::getMillisecondCounter() + 10000;

    // Pumping in 10 ms slices delivers the pending sent message; the loop stops at the first event
    // or after 10 seconds.
    while (recorder.events.empty() && Time::getMillisecondCounter() < end)
        MessageManager::getInstance()->runDispatchLoopUntil (10);

    sender.join();
    EXPECT_TRUE (delivered);
    EXPECT_EQ (recorder.events, std::vector<int> { OrvLibUSBManager::deviceArrived });
    EXPECT_TRUE (recorder.onMessageThread);
}

TEST_F (NotificationWindow, APairNoLongerWatchedIsQuiet)
{
    // Once its pair is no longer watched, the same arrival is quiet; adding 0483:DF11 afterwards
    // makes that path's arrival count.
    manager->removeDevice (0x9527, 0xC157);
    InterfaceBroadcast arrival (hidInterface);
    SendMessageW (window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, arrival.lParam());
    EXPECT_TRUE (recorder.events.empty());

    manager->addDevice (0x0483, 0xDF11);
    InterfaceBroadcast other (otherDevice);
    SendMessageW (window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, other.lParam());
    EXPECT_EQ (recorder.events, std::vector<int> { OrvLibUSBManager::deviceArrived });
}

TEST_F (NotificationWindow, TheWindowGoesWithTheManagerAndANewManagerGetsANewOne)
{
    // The class name is read while the window still exists, to check later that the class was
    // unregistered along with it.
    wchar_t className[256] = {};
    ASSERT_GT (GetClassNameW (window, className, 256), 0);

    OrvLibUSBManager::deleteInstance();
    EXPECT_FALSE (IsWindow (window));
    WNDCLASSEXW info {};
    info.cbSize = sizeof (info);
    EXPECT_FALSE (GetClassInfoExW (GetModuleHandleW (nullptr), className, &info)) << "class still registered";

    // The recorder from the first manager is attached again; its list is still empty, so exactly
    // one arrival must appear on the new window.
    auto* again = OrvLibUSBManager::getInstance();
    again->addDevice (0x9527, 0xC157);
    again->addListener (&recorder);
    auto* newWindow = (HWND) again->getNotificationWindow();
    ASSERT_NE (newWindow, nullptr);
    InterfaceBroadcast arrival (hidInterface);
    SendMessageW (newWindow, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, arrival.lParam());
    EXPECT_EQ (recorder.events, std::vector<int> { OrvLibUSBManager::deviceArrived });
}

TEST (DevicePath, IdsAreReadFromTheHardwareIdPart)
{
    struct Case
    {
        const char* path;
        bool found;
        uint16 vendorId, productId;
    };

    const Case cases[] = {
        { "\\\\?\\HID#VID_0483&PID_DF11&MI_00#7&1a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, 0x0483, 0xDF11 },
        { "\\\\?\\usb#vid_9527&pid_c157#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true, 0x9527, 0xC157 },
        { "\\\\?\\HID#VID_9527&PID_C15#x", false, 0, 0 },         // three digits
        { "\\\\?\\HID#VID_95G7&PID_C157#x", false, 0, 0 },        // not hex
        { "\\\\?\\HID#PID_C157#x", false, 0, 0 },                 // no vendor
        { "\\\\?\\ROOT#SYSTEM#0000#{guid}", false, 0, 0 },
        { "", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        // Sentinel values show that a failed parse leaves both outputs untouched.
        uint16 vendorId = 0x1111, productId = 0x2222;
        EXPECT_EQ (juce::DeviceNotifications::idsFromDevicePath (c.path, vendorId, productId), c.found) << c.path;

        if (c.found)
        {
            EXPECT_EQ (vendorId, c.vendorId) << c.path;
            EXPECT_EQ (productId, c.productId) << c.path;
        }
        else
        {
            EXPECT_EQ (vendorId, 0x1111) << "touched for " << c.path;
            EXPECT_EQ (productId, 0x2222) << "touched for " << c.path;
        }
    }
}
