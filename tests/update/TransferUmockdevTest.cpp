#include <gtest/gtest.h>

#include "tests/sim/SimulatedDevice.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/RecordingOwner.h"
#include "tests/update/TransferSetup.h"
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

TEST_F (TransferToSimulatedDevice, UnplugMidTransferFails)
{
    model->setUnplugAt (100);
    transfer (40 * 540);

    EXPECT_EQ (owner.finished, std::vector<bool> { false });
    EXPECT_EQ (owner.progress.back(), -1.0f);
    EXPECT_EQ (model->firmwareReportCount(), 100u);
    EXPECT_EQ (model->firmwareStream(), orv::sim::Bytes (payload.begin(), payload.begin() + 100 * 60));
}
