#pragma once

// One flash by orv-flash, step by step: the file check, the unit, the transfer, the verdict.
#include <cstdint>
#include <functional>

#include <juce_core/juce_core.h>

#include "tools/FlashOptions.h"
#include "tools/FlashOutput.h"
#include "tools/FlashSession.h"
#include "update/FirmwareFile.h"
#include "update/HID_Write_Thread.h"
#include "update/HidDeviceAccess.h"

namespace orv::tools::cli
{
/** What the steps of one flash share: the file, its device and the unit chosen. */
struct Flash
{
    Flash (const Options& opts, Outcome& out)
        : options (opts), outcome (out), say (
                                             [&opts] (const juce::String& text)
                                             {
                                                 if (! opts.quiet && ! opts.json)
                                                     std::cout << text << std::endl;
                                             })
    {
    }

    /** Takes what checkFile found in another run's check of the same file (the station checks it
        once and flashes every unit with it). */
    void takeCheckOf (const Flash& checked)
    {
        file = checked.file;
        header = checked.header;
        extension = checked.extension;
        checkedPayload = checked.checkedPayload;
        wanted = checked.wanted;
        blocks = checked.blocks;
        signer = checked.signer;
        outcome.versionFile = checked.outcome.versionFile;
        outcome.totalBytes = checked.outcome.totalBytes;
    }

    const Options& options;
    Outcome& outcome;
    std::function<void (const juce::String&)> say;
    juce::File file;
    firmware::HeaderBuffer header;
    firmware::ExtensionBlock extension;
    firmware::PieceDigests checkedPayload;
    WantedDevice wanted;
    int64_t blocks = 0;
    HidDeviceAccess hid;
    juce::String devicePath;
    bool arrivedLate = false;
    /** The transfer thread: the program's one, or a station's own for each unit. */
    HID_Write_Thread* thread = &HID_Write_Thread::getProgramWide();
    /** Told the progress in percent as the transfer goes (a station's table), when set. */
    std::function<void (float)> progress;
    /** Told "applying" before the completion delay and "verifying" before the wait for the
        restart, when set. */
    std::function<void (const char*)> step;
    /** Who signed the checked file; empty for an unsigned one. */
    juce::String signer;
};

/** The file check, as the window runs it: fills in the file's device, payload and version. */
int checkFile (Flash& run);

/** Everything after the unit is chosen (run.devicePath, outcome.device): its node's
    permissions, the wait until it is free, the transfer, the completion delay and, with
    --verify, the version after its restart. */
int flashChosenUnit (Flash& run);

/** A whole flash; the exit code, with what happened in `outcome`. */
int flash (const Options& options, Outcome& outcome);

/** --list: the connected units on the file's or the given ids. */
int listDevices (const Options& options);
} // namespace orv::tools::cli
