// Every hidapi call of HidDeviceAccess runs under the HID library lock, so the transfer thread's
// hid_exit (taken under the same lock) never overlaps it. Checked with the stand-in's detector.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <atomic>
#include <thread>

#include "tests/sim/FakeHid.h"
#include "update/HidDeviceAccess.h"
#include "update/HidLibraryLock.h"

namespace
{
using namespace std::chrono_literals;
namespace fake = orv::sim::fake;

// Runs HidDeviceAccess calls on this thread while a second thread calls hid_exit in a loop, either
// under the library lock or not. It returns how many overlaps between a call and hid_exit the fake
// detector counted.
int overlapsWhileExiting (bool exitTakesTheLock)
{
    fake::reset();
    auto model = std::make_shared<orv::sim::DeviceModel>();
    // Each version answer takes at least 5 ms, which keeps a call inside the library long enough
    // for an exit to fall into it.
    model->setVersionAnswerDelay (5ms);
    fake::attach (model);
    // Each hid_exit takes 300 µs, so an exit is in progress for a measurable time.
    fake::setExitDuration (300us);

    HidDeviceAccess hid;
    std::atomic<bool> stop { false };
    std::thread transferEnds ([&] {
        while (! stop)
        {
            if (exitTakesTheLock)
            {
                // Takes the same lock HidDeviceAccess is expected to hold, so hid_exit waits for
                // any call in progress to finish.
                orv::HidLibraryGuard guard (orv::hidLibraryLock());
                hid_exit();
            }
            else
                hid_exit();
            std::this_thread::sleep_for (200us);
        }
    });

    uint8_t buffer[65] = {};
    for (int i = 0; i < 40; ++i)
    {
        hid.listDevices (0x9527, 0xC157, "", "");
        hid.matchDevice (0x9527, 0xC157, "Orv", "FX Pedal DFU");
        // The version read still succeeds while exits run between calls.
        EXPECT_EQ (hid.readDeviceVersion (0x9527, 0xC157), "1.0.0");
        hid.openDevice (0x9527, 0xC157);
        hid.writeReport (buffer, 65);
        hid.readReportTimeout (buffer, 64, 1);
        hid.closeDevice();
    }
    stop = true;
    transferEnds.join();
    const int overlaps = fake::counters().exitOverlaps;
    // Resets the fake after its counter is read, so the next test starts from zero overlaps and no
    // attached device.
    fake::reset();
    return overlaps;
}

TEST (HidLibraryLock, NoCallOverlapsHidExitTakenUnderTheLock)
{
    EXPECT_EQ (overlapsWhileExiting (true), 0);
}

TEST (HidLibraryLock, TheDetectorSeesOverlapsWithoutTheLock)
{
    // Without the lock some overlap must be seen; this shows that a zero in the other test comes
    // from the lock and not from a detector that never fires.
    EXPECT_GT (overlapsWhileExiting (false), 0);
}
} // namespace
