#pragma once

// The step the update workflow is in. The transfer thread writes TransferStarting, Updating,
// UpdateSucceeded and UpdateFailed; the screen's handlers write the others. Nothing in the
// program enters Idle or AwaitingDeviceAgain: they keep their codes (1 and 9) so that every code
// of the workflow means what it always has, and the screen still shows them if set.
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
