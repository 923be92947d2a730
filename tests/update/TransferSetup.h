#pragma once

#include <juce_core/juce_core.h>

#include "tests/sim/DeviceModel.h"
#include "update/HID_Write_Thread.h"

namespace orv::test
{
/** Points a transfer thread at the simulated device and a firmware file, reporting to `owner`,
    as the main screen does before it starts the thread. */
inline void aimTransfer (HID_Write_Thread& thread, const orv::sim::DeviceModel& device, const juce::File& firmware,
                         TransferOwner& owner)
{
    thread.vendorId = device.identity().vendorId;
    thread.productId = device.identity().productId;
    thread.firmwarePath = firmware.getFullPathName();
    thread.owner = &owner;
}
} // namespace orv::test
