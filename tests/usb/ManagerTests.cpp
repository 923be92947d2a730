/*
 * Tests the singleton USB manager against a simulated bus: hotplug delivery, watched-pair
 * bookkeeping, listener calls, device scans and teardown. The binary defines libusb_init and
 * libusb_hotplug_register_callback itself, so the manager's calls reach these first, and each one
 * forwards to the next definition found through dlsym(RTLD_NEXT) unless a flag asks for a failure.
 * Those flags and the list of recorded registrations are shared globals. A test sets a flag only
 * around the call it wants to fail, then clears it. Hotplug callbacks run on the manager's own
 * thread, so the tests poll with waitUntil instead of checking right after plugging.
 */
#include "UsbTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <utility>
#include <libusb.h>

using juce::OrvLibUSBManager;
using namespace usbsim;

namespace
{
// When set, the next libusb_init fails before the real one runs, so no context is created.
std::atomic<bool> failLibusbInit { false };
// Fails only registrations for arrival events; removal registrations still go through.
std::atomic<bool> failArrivalRegistration { false };
std::mutex registrationLock;
// Guarded by registrationLock because registration may happen on a thread other than the test's.
std::vector<int> registeredEvents; // the events argument of every registration attempt
} // namespace

// libusb_init as the manager sees it: the real one, unless a test wants the init to fail.
extern "C" int LIBUSB_CALL libusb_init (libusb_context** context)
{
    // The flag is checked on every call, so clearing it right after getInstance restores normal
    // behaviour for later tests.
    if (failLibusbInit)
        return LIBUSB_ERROR_OTHER;

    using InitFunction = int (*) (libusb_context**);
    // The real function is looked up once, on the first call that gets past the flag, and then
    // cached for the rest of the process.
    static const auto realInit = reinterpret_cast<InitFunction> (dlsym (RTLD_NEXT, "libusb_init"));
    return realInit (context);
}

extern "C" int LIBUSB_CALL libusb_hotplug_register_callback (libusb_context* context, int events, int flags,
                                                             int vendorId, int productId, int deviceClass,
                                                             libusb_hotplug_callback_fn callback, void* userData,
                                                             libusb_hotplug_callback_handle* handle)
{
    {
        const std::lock_guard<std::mutex> guard (registrationLock);
        // The attempt is recorded before the failure check, so a refused registration still
        // appears in the list.
        registeredEvents.push_back (events);
    }

    // Only the arrival event value is refused. A registration that combines several events in one
    // call would not match and would still go through.
    if (failArrivalRegistration && events == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        return LIBUSB_ERROR_NO_MEM;

    using RegisterFunction = decltype (&libusb_hotplug_register_callback);
    static const auto realRegister =
        reinterpret_cast<RegisterFunction> (dlsym (RTLD_NEXT, "libusb_hotplug_register_callback"));
    return realRegister (context, events, flags, vendorId, productId, deviceClass, callback, userData, handle);
}

namespace
{
// Returns the attempts recorded so far and empties the list, so each call sees only the
// registrations made since the last one.
std::vector<int> takeRegisteredEvents()
{
    const std::lock_guard<std::mutex> guard (registrationLock);
    return std::exchange (registeredEvents, {});
}

struct Notification
{
    int event;
    juce::String threadName;
};

// Thread-safe record of every event a listener receives, together with the name of the thread that
// delivered it.
class RecordingListener : public OrvLibUSBManager::Listener
{
public:
    void usbDeviceChanged (int event) override
    {
        auto* thread = juce::Thread::getCurrentThread();
        const std::lock_guard<std::mutex> guard (lock);
        // Calls that come from a thread not owned by JUCE, such as the test's main thread, get no
        // Thread object and are recorded as "message".
        notifications.push_back ({ event, thread != nullptr ? thread->getThreadName() : juce::String ("message") });
    }

    std::vector<int> events() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<int> result;

        for (auto& n : notifications)
            result.push_back (n.event);

        return result;
    }

    std::vector<Notification> all() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return notifications;
    }

    // Counts through a copy taken under the lock, so it is safe to poll while the hotplug thread
    // appends.
    size_t count() const { return events().size(); }

private:
    mutable std::mutex lock;
    std::vector<Notification> notifications;
};

// Copies a device recipe with new ids and port. The address is derived as port + 1, so port 3
// gives address 4 and devices on different ports get different addresses.
DeviceSpec withIds (DeviceSpec recipe, uint16_t vendorId, uint16_t productId, uint8_t port)
{
    recipe.vendorId = vendorId;
    recipe.productId = productId;
    recipe.port = port;
    recipe.address = (uint8_t) (port + 1);
    return recipe;
}

// Measures how long deleteInstance takes with the high-resolution millisecond counter, so tests
// can bound the time it takes to stop the manager's thread.
double millisecondsToDelete()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    OrvLibUSBManager::deleteInstance();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

TEST (UsbManagerHotplug, ArrivalAndRemovalOfWatchedDevicesReachListenersOnTheLibusbThread)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    // Plugged before the manager exists, so the test expects no event for it even though its ids
    // are watched.
    testbed->plug (withIds (pedal(), 0x9527, 0xC157, 1)); // already present: not an arrival

    auto* manager = OrvLibUSBManager::getInstance();
    RecordingListener listener;
    manager->addDevice (0x9527, 0xC157);
    manager->addListener (&listener);

    testbed->plug (withIds (pedal(), 0x1234, 0x5678, 2)); // not watched
    const auto watched = testbed->plug (withIds (pedal(), 0x9527, 0xC157, 3));
    // Waits for at least one event rather than an exact count; the exact sequence is checked once
    // both events are in.
    ASSERT_TRUE (waitUntil ([&] { return listener.count() >= 1; }));

    testbed->unplug (watched);
    ASSERT_TRUE (waitUntil ([&] { return listener.count() >= 2; }));

    // Events arrive in order, so the unwatched and already-present devices would show up first.
    EXPECT_EQ (listener.events(), (std::vector<int> { OrvLibUSBManager::deviceArrived, OrvLibUSBManager::deviceLeft }));

    // Every notification must come from the manager's thread, which is named "libusb".
    for (auto& n : listener.all())
        EXPECT_EQ (n.threadName, "libusb");
}

TEST (UsbManagerHotplug, AddingAPairTwiceKeepsOneRecordAndOneSetOfCallbacks)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    auto* manager = OrvLibUSBManager::getInstance();
    RecordingListener listener;
    manager->addListener (&listener);

    manager->addDevice (0x9527, 0xC157);
    manager->addDevice (0x9527, 0xC157);
    // Vendor and product are compared as an ordered pair, so the swapped ids become a second
    // entry.
    manager->addDevice (0xC157, 0x9527); // the ids swapped are another pair

    const auto watched = manager->getWatchedDevices();
    // Entries stay in insertion order and the duplicate add changes nothing.
    ASSERT_EQ (watched.size(), 2);
    EXPECT_EQ (watched[0].vendorId, 0x9527);
    EXPECT_EQ (watched[0].productId, 0xC157);
    EXPECT_EQ (watched[1].vendorId, 0xC157);
    EXPECT_EQ (watched[1].productId, 0x9527);

    for (auto& w : watched)
    {
        // A handle above zero means that registration succeeded. Arrival and removal each get
        // their own handle.
        EXPECT_GT (w.arrivedHandle, 0);
        EXPECT_GT (w.leftHandle, 0);
        EXPECT_NE (w.arrivedHandle, w.leftHandle);
    }

    const auto device = testbed->plug (pedal());
    ASSERT_TRUE (waitUntil ([&] { return listener.count() >= 1; }));
    testbed->unplug (device);
    // If the duplicate add had registered again, two arrivals would come before the removal and
    // the event list would be longer.
    ASSERT_TRUE (waitUntil ([&] { return listener.count() >= 2; }));

    // A second arrival callback would have reported before the removal.
    EXPECT_EQ (listener.events(), (std::vector<int> { OrvLibUSBManager::deviceArrived, OrvLibUSBManager::deviceLeft }));
}

TEST (UsbManagerHotplug, RemovingAPairStopsItsCallbacksAndLeavesOtherPairsAlone)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    auto* manager = OrvLibUSBManager::getInstance();
    RecordingListener listener;
    manager->addListener (&listener);
    manager->addDevice (0x9527, 0xC157);
    manager->addDevice (0x9527, 0x0084);

    // Removing a pair that is not watched leaves the list as it was; the ids here are the watched
    // ones swapped.
    manager->removeDevice (0xC157, 0x9527); // not watched
    manager->removeDevice (0x1234, 0x5678);
    ASSERT_EQ (manager->getWatchedDevices().size(), 2);

    manager->removeDevice (0x9527, 0xC157);
    const auto watched = manager->getWatchedDevices();
    ASSERT_EQ (watched.size(), 1);
    EXPECT_EQ (watched[0].productId, 0x0084);

    testbed->plug (withIds (pedal(), 0x9527, 0xC157, 1));
    testbed->plug (withIds (pedal(), 0x9527, 0x0084, 2));
    ASSERT_TRUE (waitUntil ([&] { return listener.count() >= 1; }));
    // Gives a stray arrival from the removed pair time to arrive before the single event is
    // checked.
    juce::Thread::sleep (100);
    EXPECT_EQ (listener.events(), (std::vector<int> { OrvLibUSBManager::deviceArrived }));
}

TEST (UsbManagerListeners, EveryEntryIsCalledInOrderAndNullEntriesAreSkipped)
{
    ManagerGuard guard;
    auto* manager = OrvLibUSBManager::getInstance();
    // Filled synchronously: notifyListeners calls each listener on the calling thread before it
    // returns, so no waiting is needed.
    std::vector<std::pair<int, int>> calls; // (listener, event)

    struct Tagged : OrvLibUSBManager::Listener
    {
        Tagged (int t, std::vector<std::pair<int, int>>& c) : tag (t), calls (c) {}
        void usbDeviceChanged (int event) override { calls.push_back ({ tag, event }); }
        int tag;
        std::vector<std::pair<int, int>>& calls;
    };

    Tagged first (1, calls), second (2, calls);
    manager->addListener (&first);
    // The null entry is skipped when notifying, and first is added twice, so it is called twice
    // per event.
    manager->addListener (nullptr);
    manager->addListener (&second);
    manager->addListener (&first);

    manager->notifyListeners (OrvLibUSBManager::devicesChanged);
    manager->notifyListeners (OrvLibUSBManager::deviceLeft);

    // Each event reaches listeners in the order they were added: first, second, first.
    // devicesChanged shows up as 0 and deviceLeft as 2.
    EXPECT_EQ (calls, (std::vector<std::pair<int, int>> { { 1, 0 }, { 2, 0 }, { 1, 0 }, { 1, 2 }, { 2, 2 }, { 1, 2 } }));
}

TEST (UsbManagerListeners, AddingAListenerWhileAHotplugCallbackRunsNeitherBlocksNorMissesIt)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    auto* manager = OrvLibUSBManager::getInstance();

    // Holds the hotplug thread inside its callback until the message thread has added a listener.
    struct Blocking : OrvLibUSBManager::Listener
    {
        void usbDeviceChanged (int) override
        {
            entered.signal();
            // Waits at most 5 s. If addListener blocked on the notifying thread, release would
            // never be signalled in time and releasedInTime stays false.
            releasedInTime = release.wait (5000);
        }

        juce::WaitableEvent entered, release;
        std::atomic<bool> releasedInTime { false };
    };

    Blocking blocking;
    RecordingListener late;
    manager->addListener (&blocking);
    manager->addDevice (0x9527, 0xC157);
    testbed->plug (pedal());

    ASSERT_TRUE (blocking.entered.wait (3000));
    // Called from the test thread while the hotplug thread is still inside blocking's callback; it
    // must return without waiting for that callback.
    manager->addListener (&late);
    blocking.release.signal();

    ASSERT_TRUE (waitUntil ([&] { return late.count() >= 1; }));
    EXPECT_TRUE (blocking.releasedInTime);
    // The late listener still receives the arrival that was being delivered when it was added.
    EXPECT_EQ (late.events(), (std::vector<int> { OrvLibUSBManager::deviceArrived }));
    EXPECT_EQ (late.all()[0].threadName, "libusb");
}

TEST (UsbManagerScan, ListsWatchedDevicesWithTrimmedStringsAndBusPosition)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;

    auto padded = pedal(); // bus 1, address 5
    // Each string is padded with spaces or tabs to check that the scan trims both ends.
    padded.strings = { { 1, "  Acme\t" }, { 2, "Pedal  " }, { 3, " 0001 " } };
    testbed->plug (padded);

    auto unopenable = withIds (pedal(), 0x9527, 0xC157, 1);
    unopenable.bus = 2;
    unopenable.address = 7;
    unopenable.openable = false;
    testbed->plug (unopenable);

    auto nameless = withIds (pedal(), 0x9527, 0xC157, 1);
    nameless.bus = 3;
    nameless.address = 5;
    // String index 0 means the device has no string descriptor for that field.
    nameless.iManufacturer = nameless.iProduct = nameless.iSerialNumber = 0;
    testbed->plug (nameless);

    testbed->plug (withIds (pedal(), 0xC157, 0x9527, 2)); // ids swapped: not watched

    auto* manager = OrvLibUSBManager::getInstance();
    manager->addDevice (0x9527, 0xC157);
    const auto found = manager->scanDevices();
    // Only the three watched devices are listed; the swapped-id device is not.
    ASSERT_EQ (found.size(), 3);

    struct Expected
    {
        const char* idText;
        int bus, address;
        const char *displayName, *manufacturer, *product, *serialNumber;
    };

    // idText is vendor, product, bus and address in hex. displayName joins manufacturer, product
    // and a two-digit bus plus two-digit address with " - ". Example: bus 1, address 5 gives
    // "0105". A device that cannot be opened has every text empty, displayName included. A
    // nameless device keeps the separators around empty fields.
    const Expected expected[] = {
        { "9527 C157 01 05", 1, 5, "Acme - Pedal - 0105", "Acme", "Pedal", "0001" },
        { "9527 C157 02 07", 2, 7, "", "", "", "" },
        { "9527 C157 03 05", 3, 5, " -  - 0305", "", "", "" },
    };

    for (auto& e : expected)
    {
        SCOPED_TRACE (e.idText);
        // Looks entries up by idText because the test does not rely on the order of the scan.
        auto entry = std::find_if (found.begin(), found.end(), [&] (auto& d) { return d.idText == e.idText; });
        ASSERT_NE (entry, found.end());
        EXPECT_EQ (entry->vendorId, 0x9527);
        EXPECT_EQ (entry->productId, 0xC157);
        EXPECT_EQ (entry->busNumber, e.bus);
        EXPECT_EQ (entry->deviceAddress, e.address);
        EXPECT_EQ (entry->displayName, e.displayName);
        EXPECT_EQ (entry->manufacturer, e.manufacturer);
        EXPECT_EQ (entry->product, e.product);
        EXPECT_EQ (entry->serialNumber, e.serialNumber);
    }
}

TEST (UsbManagerScan, WithoutWatchedPairsIsEmptyAndOpensNothing)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    const auto device = testbed->plug (pedal());

    EXPECT_TRUE (OrvLibUSBManager::getInstance()->scanDevices().isEmpty());
    // With no watched pair, the scan must not open any device.
    EXPECT_EQ (testbed->counters (device).opens, 0);
}

TEST (UsbManagerLifetime, DeletingTheManagerReturnsPromptlyAndEmptiesTheSlot)
{
    auto testbed = requireTestbed();

    // Runs once with no hotplug callback registered and once with one, since either state might
    // change how the event thread wakes.
    for (const bool watching : { false, true })
    {
        SCOPED_TRACE (watching ? "a pair watched" : "no callback registered");
        auto* manager = OrvLibUSBManager::getInstance();

        if (watching)
            manager->addDevice (0x9527, 0xC157);

        // Let the thread settle into its event wait, which lasts 60 s unless it is woken.
        ASSERT_TRUE (waitUntil ([&] { return manager->isThreadRunning(); }));
        // Long enough for the thread to enter its wait, so the delete below must wake it instead
        // of finding it still starting up.
        juce::Thread::sleep (200);
        ASSERT_TRUE (manager->isThreadRunning());

        // Deleting the manager must return well before the thread's 60 s wait would end on its
        // own.
        EXPECT_LT (millisecondsToDelete(), 500.0);

        auto* next = OrvLibUSBManager::getInstance();
        // The new instance starts its own thread and begins with no watched pairs.
        EXPECT_TRUE (next->isThreadRunning() || waitUntil ([&] { return next->isThreadRunning(); }));
        EXPECT_TRUE (next->getWatchedDevices().isEmpty());
        OrvLibUSBManager::deleteInstance();
    }
}

TEST (UsbManagerLifetime, WithoutAUsbContextTheManagerIsEmptyButStillNotifies)
{
    auto testbed = requireTestbed();
    testbed->plug (pedal());
    ManagerGuard guard;

    // Only the construction inside getInstance sees the failing init.
    failLibusbInit = true;
    auto* manager = OrvLibUSBManager::getInstance();
    failLibusbInit = false;

    ASSERT_EQ (manager->getContext(), nullptr);
    // Without a context the event thread exits, or never keeps running.
    EXPECT_TRUE (waitUntil ([&] { return ! manager->isThreadRunning(); }));

    manager->addDevice (0x9527, 0xC157);
    const auto watched = manager->getWatchedDevices();
    ASSERT_EQ (watched.size(), 1);
    // With no context nothing is registered, so both handles stay 0, but the pair is still
    // recorded.
    EXPECT_EQ (watched[0].arrivedHandle, 0);
    EXPECT_EQ (watched[0].leftHandle, 0);

    EXPECT_TRUE (manager->scanDevices().isEmpty());
    // With nothing to enumerate, the description is only the root header between newlines.
    EXPECT_EQ (manager->describeDevices (0, 0), "\n[USB root]\n");

    RecordingListener listener;
    manager->addListener (&listener);
    manager->notifyListeners (OrvLibUSBManager::deviceArrived);
    EXPECT_EQ (listener.events(), (std::vector<int> { OrvLibUSBManager::deviceArrived }));

    manager->removeDevice (0x9527, 0xC157);
    EXPECT_TRUE (manager->getWatchedDevices().isEmpty());
    EXPECT_LT (millisecondsToDelete(), 500.0);
}

TEST (UsbManagerHotplug, AFailedArrivalRegistrationSkipsTheRemovalCallbackButTheScanStillWatchesThePair)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    testbed->plug (pedal());
    auto* manager = OrvLibUSBManager::getInstance();
    // Discards registrations recorded before this point, so the next check sees only addDevice's
    // attempts.
    takeRegisteredEvents();

    failArrivalRegistration = true;
    manager->addDevice (0x9527, 0xC157);
    failArrivalRegistration = false;

    // After the arrival registration failed, the removal registration was never tried.
    EXPECT_EQ (takeRegisteredEvents(), std::vector<int> { LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED });
    const auto watched = manager->getWatchedDevices();
    ASSERT_EQ (watched.size(), 1);
    EXPECT_EQ (watched[0].arrivedHandle, 0);
    EXPECT_EQ (watched[0].leftHandle, 0);

    // Scanning does not depend on callback handles, so the pair is still found on the bus.
    const auto found = manager->scanDevices();
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0].displayName, "Acme - Pedal - 0105");
    EXPECT_EQ (found[0].idText, "9527 C157 01 05");

    manager->addDevice (0x9527, 0x0084);
    // Once the failure flag is cleared, registration goes back to arrival first, then removal.
    EXPECT_EQ (takeRegisteredEvents(),
               (std::vector<int> { LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT }));
}
