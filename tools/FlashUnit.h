#pragma once

// Which unit orv-flash writes: the one --device names or the one that matches, free of any
// other program, with its node's permissions; and, with --verify, the same unit after its
// restart.
#include <functional>

#include <juce_core/juce_core.h>

#include "tools/FlashRun.h"

namespace orv::tools::cli
{
/** The node's permissions; a unit that arrived late is given the moment udev takes to apply
    the rule. */
NodeProbe probeNode (const juce::String& devicePath, bool arrivedLate);

/** The unit to flash: the one --device names, or the one matching device (waiting for it with
    --wait). */
int chooseDevice (Flash& run);

/** Waits, within --wait, until no other program holds the unit; without --wait a busy unit is
    refused at once. Nothing is written to the unit meanwhile. */
int waitUntilFree (Flash& run, double deadline);

/** The refusal of a unit another program holds. */
int refuseBusy (Flash& run);

/** --verify: waits for the unit's restart and compares the version it reports with the
    file's. */
int verifyVersion (const Options& options, const WantedDevice& wanted, HidDeviceAccess& hid, Outcome& outcome,
                   const std::function<void (const juce::String&)>& say);
} // namespace orv::tools::cli
