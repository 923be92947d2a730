// Faults in the middle of a transfer, at the transfer thread: a write that fails at every
// report position of a three-block payload.
#include <gtest/gtest.h>

#include "tests/sim/FakeHid.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/RecordingOwner.h"
#include "tests/update/TransferSetup.h"
#include "update/UpdateStatus.h"

namespace fake = orv::sim::fake;
using orv::sim::Bytes;
using orv::sim::DeviceModel;

TEST (TransferFaults, AWriteFailureAtAnyReportLeavesTheDeviceWithExactlyTheReportsBeforeIt)
{
    constexpr int blocks = 3;
    constexpr int reports = blocks * 9;
    const auto payload = orv::test::patternedPayload (blocks * 540);
    orv::test::TempFiles files;
    const auto file = files.write (orv::test::FirmwareImage().payload (payload));

    for (int failing = 0; failing < reports; ++failing)
    {
        SCOPED_TRACE ("write " + std::to_string (failing) + " fails (block " + std::to_string (failing / 9)
                      + ", chunk " + std::to_string (failing % 9) + ")");
        fake::reset();
        auto device = std::make_shared<DeviceModel>();
        device->setFailWriteAt (failing);
        fake::attach (device);

        orv::test::RecordingOwner owner;
        owner.delaySeconds = 3;   // a failure is handed back at once, never after the delay
        HID_Write_Thread thread;
        orv::test::aimTransfer (thread, *device, file, owner);
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.waitForThreadToExit (10000));

        // Nothing after the failing report was tried; everything before it arrived, in order.
        EXPECT_EQ (fake::counters().writes, failing + 1);
        const auto received = device->reports();
        ASSERT_EQ (received.size(), (size_t) failing);

        for (size_t r = 0; r < received.size(); ++r)
            EXPECT_EQ (received[r][2], r % 9) << "report " << r;

        EXPECT_EQ (device->firmwareStream(), Bytes (payload.begin(), payload.begin() + failing * 60));

        // Progress for each whole block sent, then the failure.
        std::vector<float> progress { 0.0f };

        for (int b = 1; b <= failing / 9; ++b)
            progress.push_back ((float) ((double) b * 100.0 / blocks));

        progress.push_back (-1.0f);
        EXPECT_EQ (owner.progress, progress);
        EXPECT_EQ (owner.statuses, (std::vector<int> { TransferStarting, Updating }));
        EXPECT_EQ (owner.resultHandBacks(), 1);   // the negative progress alone
        EXPECT_TRUE (owner.finished.empty());
        EXPECT_TRUE (owner.timers.empty());

        const auto c = fake::counters();
        EXPECT_EQ (c.closes, 1);
        EXPECT_EQ (c.exitCalls, 1);
        EXPECT_EQ (c.openHandles, 0);
    }

    fake::reset();
}
