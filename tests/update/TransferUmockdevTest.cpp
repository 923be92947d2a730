#include <gtest/gtest.h>

#include "tests/sim/SimulatedDevice.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/RecordingOwner.h"
#include "tests/update/TransferSetup.h"
#include "update/HidDeviceAccess.h"
#include "update/UpdateStatus.h"

using orv::sim::DeviceModel;
using orv::sim::SimulatedDevice;
using orv::test::FirmwareImage;
using orv::test::patternedPayload;
using orv::test::RecordingOwner;

namespace
{
// The transfer through the real hidapi-hidraw, to a device in a umockdev testbed.
class TransferToSimulatedDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimulatedDevice::requireTestbed();
        model = std::make_shared<DeviceModel>();
    }

    void transfer (size_t payloadSize)
    {
        payload = patternedPayload (payloadSize);
        const auto file = files.write (FirmwareImage().payload (payload));

        SimulatedDevice device (model);
        orv::test::aimTransfer (thread, *model, file, owner);
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.waitForThreadToExit (60000));
    }

    orv::test::TempFiles files;
    std::vector<uint8_t> payload;
    std::shared_ptr<DeviceModel> model;
    RecordingOwner owner;
    HID_Write_Thread thread;
};
} // namespace

TEST_F (TransferToSimulatedDevice, DeviceReceivesExactlyThePayload)
{
    transfer (40 * 540);

    EXPECT_EQ (owner.finished, std::vector<bool> { true });
    EXPECT_EQ (owner.statuses, (std::vector<int> { TransferStarting, Updating }));
    EXPECT_EQ (owner.progress.back(), 100.0f);
    EXPECT_EQ (model->firmwareReportCount(), 40u * 9u);
    EXPECT_EQ (model->firmwareStream(), payload);
}

// Two devices on the same ids whose strings differ, the file's device enumerated second: the
// firmware goes to the device the match accepted, through the path the match gave, and the other
// device receives nothing.
TEST_F (TransferToSimulatedDevice, OnlyTheMatchedDeviceIsWrittenWhenAnotherHasTheSameIds)
{
    orv::sim::DeviceIdentity otherId;
    otherId.product = "FX Pedal";
    orv::sim::DeviceIdentity fileId;
    fileId.product = "FX Pedal DFU";
    auto other = std::make_shared<DeviceModel> (otherId);
    auto target = std::make_shared<DeviceModel> (fileId);
    SimulatedDevice first (other);
    SimulatedDevice second (target);

    payload = patternedPayload (20 * 540);
    const auto file = files.write (FirmwareImage().product ("FX Pedal DFU").manufacturer ("Orv").payload (payload));

    HidDeviceAccess hid;
    juce::String anyPath, matchedPath;
    // The setup that matters: by ids alone, the other device is found first.
    ASSERT_EQ (hid.matchDevice (0x9527, 0xC157, "", "", nullptr, nullptr, &anyPath), 1);
    ASSERT_EQ (anyPath, juce::String (first.hidrawNode()));
    ASSERT_EQ (hid.matchDevice (0x9527, 0xC157, "Orv", "FX Pedal DFU", nullptr, nullptr, &matchedPath), 1);
    ASSERT_EQ (matchedPath, juce::String (second.hidrawNode()));

    orv::test::aimTransfer (thread, *target, file, owner);
    thread.devicePath = matchedPath;
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (60000));

    EXPECT_EQ (owner.finished, std::vector<bool> { true });
    EXPECT_EQ (target->firmwareStream(), payload);
    EXPECT_EQ (other->writeAttempts(), 0u);
    EXPECT_EQ (other->reportCount(), 0u);
}

TEST_F (TransferToSimulatedDevice, UnplugMidTransferFails)
{
    model->setUnplugAt (100);
    transfer (40 * 540);

    EXPECT_EQ (owner.progress.back(), -1.0f);   // the one hand-back of a failed write
    EXPECT_TRUE (owner.finished.empty());
    EXPECT_EQ (owner.resultHandBacks(), 1);
    EXPECT_EQ (model->firmwareReportCount(), 100u);
    EXPECT_EQ (model->firmwareStream(), orv::sim::Bytes (payload.begin(), payload.begin() + 100 * 60));
}
