#pragma once

// The step the update workflow is in. The transfer thread writes 8, 5, 6 and 7; the
// screen's handlers write the others.
enum UpdateStatus : int
{
    AwaitingFile = 0,
    Idle = 1,
    NotFirmware = 2,
    AwaitingDevice = 3,
    ReadyToUpdate = 4,
    Updating = 5,
    UpdateSucceeded = 6,
    UpdateFailed = 7,
    TransferStarting = 8,
    AwaitingDeviceAgain = 9
};
