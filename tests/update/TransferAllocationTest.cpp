// Every heap allocation of the program goes through the counting wrappers below: operator new
// is replaced, and the program is linked with -Wl,--wrap for malloc, calloc and realloc (the
// framework's heap blocks use them directly) and for hid_write, so that the stand-in's own
// bookkeeping inside hid_write (it records every report) is not charged to the transfer thread.
#include <gtest/gtest.h>

#include <hidapi.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/sim/FakeHid.h"
#include "tests/update/FirmwareImage.h"
#include "update/HID_Write_Thread.h"
#include "update/UpdateStatus.h"

namespace
{
thread_local bool countingHere = false;
thread_local int insideHidWrite = 0;
std::atomic<int> allocations { 0 };
} // namespace

namespace
{
void countAllocation()
{
    if (countingHere && insideHidWrite == 0)
        ++allocations;
}
} // namespace

extern "C" void* __real_malloc (size_t size);
extern "C" void* __real_calloc (size_t count, size_t size);
extern "C" void* __real_realloc (void* p, size_t size);

extern "C" void* __wrap_malloc (size_t size)
{
    countAllocation();
    return __real_malloc (size);
}

extern "C" void* __wrap_calloc (size_t count, size_t size)
{
    countAllocation();
    return __real_calloc (count, size);
}

extern "C" void* __wrap_realloc (void* p, size_t size)
{
    countAllocation();
    return __real_realloc (p, size);
}

void* operator new (std::size_t size)
{
    if (auto* p = std::malloc (size == 0 ? 1 : size))   // counted by the malloc wrapper
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

extern "C" int __real_hid_write (hid_device* device, const unsigned char* data, size_t length);

extern "C" int __wrap_hid_write (hid_device* device, const unsigned char* data, size_t length)
{
    ++insideHidWrite;
    const auto result = __real_hid_write (device, data, length);
    --insideHidWrite;
    return result;
}

namespace
{
// Counts the allocations the transfer thread makes between its first status and its result.
class CountingOwner : public TransferOwner
{
public:
    void setStatus (int code) override
    {
        if (code == TransferStarting)
            countingHere = true;
    }

    void setProgress (float) override { ++progressCalls; }
    void transferFinished (bool success) override
    {
        countingHere = false;
        succeeded = success;
    }
    int completionDelaySeconds() const override { return 0; }
    void startCompletionTimer (int) override {}

    std::atomic<int> progressCalls { 0 };
    std::atomic<bool> succeeded { false };
};

int allocationsForBlocks (int blocks)
{
    orv::sim::fake::reset();
    auto device = std::make_shared<orv::sim::DeviceModel>();
    orv::sim::fake::attach (device);

    orv::test::TempFiles files;
    const auto file = files.write (orv::test::FirmwareImage().payload (orv::test::patternedPayload ((size_t) blocks * 540)));

    CountingOwner owner;
    HID_Write_Thread thread;
    thread.vendorId = device->identity().vendorId;
    thread.productId = device->identity().productId;
    thread.firmwarePath = file.getFullPathName();
    thread.owner = &owner;

    allocations = 0;
    EXPECT_TRUE (thread.startThread());
    EXPECT_TRUE (thread.waitForThreadToExit (30000));
    EXPECT_TRUE (owner.succeeded);
    EXPECT_EQ (owner.progressCalls, blocks + 1);
    EXPECT_EQ (device->firmwareReportCount(), (size_t) blocks * 9);

    orv::sim::fake::reset();
    return allocations;
}
} // namespace

TEST (TransferAllocation, NothingIsAllocatedPerBlockOrReport)
{
    allocationsForBlocks (1);   // the stand-in grows its own bookkeeping on first use
    const auto few = allocationsForBlocks (2);
    const auto many = allocationsForBlocks (30);

    EXPECT_EQ (many, few);
}
