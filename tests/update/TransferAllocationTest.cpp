// Every heap allocation of the program is counted (tests/sim/AllocationCounter), on the transfer
// thread only; hid_write is wrapped (-Wl,--wrap=hid_write) so that the stand-in's own
// bookkeeping inside it (it records every report) is not charged to the transfer thread.
#include <gtest/gtest.h>

#include <hidapi.h>

#include <atomic>

#include "tests/sim/AllocationCounter.h"
#include "tests/sim/FakeHid.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/RecordingOwner.h"
#include "tests/update/TransferSetup.h"
#include "update/HID_Write_Thread.h"
#include "update/UpdateStatus.h"

extern "C" int __real_hid_write (hid_device* device, const unsigned char* data, size_t length);

extern "C" int __wrap_hid_write (hid_device* device, const unsigned char* data, size_t length)
{
    const orv::sim::alloc::NotCounted standInsOwn;
    return __real_hid_write (device, data, length);
}

namespace
{
// Counts the allocations the transfer thread makes between its first status and its result
// (recording what is handed back allocates nothing: its lists are reserved).
class CountingOwner : public orv::test::RecordingOwner
{
public:
    void setStatus (int code) override
    {
        if (code == TransferStarting)
            orv::sim::alloc::countOnThisThread (true);

        RecordingOwner::setStatus (code);
    }

    void transferFinished (bool success) override
    {
        orv::sim::alloc::countOnThisThread (false);
        RecordingOwner::transferFinished (success);
    }
};

long allocationsForBlocks (int blocks)
{
    orv::sim::fake::reset();
    auto device = std::make_shared<orv::sim::DeviceModel>();
    orv::sim::fake::attach (device);

    orv::test::TempFiles files;
    const auto file = files.write (orv::test::FirmwareImage().payload (orv::test::patternedPayload ((size_t) blocks * 540)));

    CountingOwner owner;
    HID_Write_Thread thread;
    orv::test::aimTransfer (thread, *device, file, owner);

    orv::sim::alloc::reset();
    EXPECT_TRUE (thread.startThread());
    EXPECT_TRUE (thread.waitForThreadToExit (30000));
    EXPECT_TRUE (owner.succeeded);
    EXPECT_EQ (owner.progressCalls, blocks + 1);
    EXPECT_EQ (device->firmwareReportCount(), (size_t) blocks * 9);

    orv::sim::fake::reset();
    return orv::sim::alloc::count();
}
} // namespace

TEST (TransferAllocation, NothingIsAllocatedPerBlockOrReport)
{
    allocationsForBlocks (1);   // the stand-in grows its own bookkeeping on first use
    const auto few = allocationsForBlocks (2);
    const auto many = allocationsForBlocks (30);

    EXPECT_GT (few, 0) << "the counter must see the thread's fixed allocations (opening the file and the device)";
    EXPECT_EQ (many, few);
}
