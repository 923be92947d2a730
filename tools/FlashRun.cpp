/*
 * Carries out one flash step by step. checkFile validates the firmware file and fills the shared
 * Flash record; chooseDevice picks the unit. flashChosenUnit then waits for the unit to be free,
 * reads its version, and runs the transfer on the write thread. It retries while another program
 * holds the unit, and judges the result. The transfer thread reports through a CliTransferOwner,
 * which the main thread polls every 50 ms to draw progress. Failures go through refuse, so the
 * exit code and the Outcome's message agree.
 */
#include "tools/FlashRun.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "text/PrintableText.h"
#include "tools/ExitCodes.h"
#include "tools/FlashUnit.h"
#include "update/UnitLock.h"

namespace orv::tools::cli
{
using orv::printable;
using orv::printablePath;
namespace fw = orv::firmware;

namespace
{
// Turns a percentage into bytes in whole blocks: clamp to 0..100, round the block count, then
// multiply by blockSize. With 200 blocks, 57.8% gives lround(115.6) = 116 blocks, that is 116 *
// blockSize bytes.
int64_t bytesAt (const Flash& run, float percent)
{
    return (int64_t) std::lround (juce::jlimit (0.0f, 100.0f, percent) * (float) run.blocks / 100.0f) * fw::blockSize;
}

} // namespace

int checkFile (Flash& run)
{
    const auto trust = signatureTrust (run.options);

    // A key left out is told, or a signer the administrator meant to trust would just seem
    // unknown.
    for (const auto& skipped : trust.skippedKeys)
        std::cerr << "orv-flash: key " << skipped << "\n";

    // The code below reads run.header and run.extension, so this check has to run before anything
    // about the device or the version is known.
    const auto check = fw::checkFirmwareFile (run.file.getFullPathName(), "en", run.header, run.extension, trust);

    // A rejected file ends the flash before any device is looked at.
    if (! check.accepted)
        return refuse (run.outcome, flashBadFile,
                       printablePath (run.options.path) + ": not a firmware file: " + check.rejection);

    // The digests of the payload as checked go to the transfer thread with it. A file that differs
    // when sent ends as the fileChanged case in judgeTransfer.
    run.checkedPayload = check.sentPieces;
    run.signer = check.signature.signer;
    run.wanted.vendorId = fw::vendorId (run.header.bytes);
    run.wanted.productId = fw::productId (run.header.bytes);
    run.wanted.manufacturer = fw::manufacturerName (run.header.bytes);
    run.wanted.product = fw::productName (run.header.bytes);
    run.outcome.versionFile = fw::versionText (run.header.bytes);
    run.blocks = (int64_t) fw::wholeBlocks (fw::payloadLength (run.header.bytes));
    // totalBytes counts whole blocks, the same unit bytesAt uses, so progress bytes and the total
    // line up.
    run.outcome.totalBytes = run.blocks * fw::blockSize;
    run.say ("Firmware \"" + printable (run.outcome.versionFile) + "\" for " +
             names (run.wanted.manufacturer, run.wanted.product) + " (" + idPair (run.wanted) + "), " +
             juce::String (run.blocks) + " blocks");
    run.say (check.signature.signer.isNotEmpty() ? "Signed by " + check.signature.signer + "."
                                                 : juce::String ("Not signed."));
    return flashSucceeded;
}

namespace
{
void printStart (const Flash& run)
{
    JsonObject start;
    // Printed once per flash, after version_before is read and before the first transfer attempt,
    // however many busy retries follow.
    start.add ("event", "start")
        .add ("file", run.options.path)
        .add ("version_file", run.outcome.versionFile)
        .addOrNull ("version_before", run.outcome.versionBefore)
        .add ("total_bytes", run.outcome.totalBytes)
        .addRaw ("device", deviceJson (run.outcome.device).toString());
    printJson (start);
}

enum class TransferEnd
{
    finished, // the thread handed back a result; the owner holds it
    busy,     // another program took the unit first: nothing was written
    notStarted
};

/** One transfer on the program-wide thread, with the progress shown as it goes. */
TransferEnd transfer (Flash& run, CliTransferOwner& owner)
{
    const auto& options = run.options;
    auto& thread = *run.thread;
    // Every field the thread reads is set on each attempt, because the thread object may be the
    // program-wide one reused from an earlier flash or attempt.
    thread.vendorId = run.wanted.vendorId;
    thread.productId = run.wanted.productId;
    thread.devicePath = run.devicePath;
    thread.fileManufacturer = run.wanted.manufacturer;
    thread.fileProduct = run.wanted.product;
    thread.unitSerial = run.outcome.device.serial;
    thread.firmwarePath = run.file.getFullPathName();
    thread.checkedPayload = run.checkedPayload;
    thread.owner = &owner;
    thread.pauseAfterSecondBlock = false;

    const bool showProgress = ! options.quiet && ! options.json;
    // Whether stdout is a terminal picks between a bar redrawn in place and one line per percent.
    ProgressDisplay display (std::cout, isatty (STDOUT_FILENO) != 0);
    int lastJsonPercent = -1;

    const auto report = [&] (float percent)
    {
        // A busy unit means this attempt wrote nothing and will be retried or refused, so its
        // progress is not shown.
        if (owner.problem() == TransferProblem::deviceBusy)
            return;

        if (run.progress)
            run.progress (percent);

        if (showProgress)
            display.show (percent);

        const auto whole = juce::jmin (100, (int) percent);

        // A JSON progress line is printed only when the whole percent rises and is not negative.
        // Readings of 12.4 then 12.9 give a single "12" line, and a failed write's negative value
        // gives none.
        if (options.json && percent >= 0.0f && whole > lastJsonPercent)
        {
            lastJsonPercent = whole;
            printJson (JsonObject()
                           .add ("event", "progress")
                           .add ("percent", whole)
                           .add ("bytes", bytesAt (run, percent))
                           .add ("total_bytes", run.outcome.totalBytes));
        }
    };

    if (! thread.startThread())
        return TransferEnd::notStarted;

    report (0.0f);

    // The thread always hands back a result; the check of the thread only guards against
    // waiting for ever should it ever end without one.
    while (! owner.waitForResult (50) && thread.isThreadRunning())
        report (owner.progress());

    // Waits with no time limit. The owner pointer is then cleared, because the caller makes a new
    // owner for each attempt.
    thread.waitForThreadToExit (-1);
    thread.owner = nullptr;

    if (owner.problem() == TransferProblem::deviceBusy)
        return TransferEnd::busy;

    // One last report after the thread ended, so the final progress (for example 100) is drawn
    // before the bar's line is closed.
    report (owner.progress());

    if (showProgress)
        display.end();

    return TransferEnd::finished;
}

/** What the transfer's result means for the exit code. */
int judgeTransfer (Flash& run, CliTransferOwner& owner)
{
    auto& outcome = run.outcome;

    // A non-negative timer means the thread armed the completion delay. It is slept out here on
    // the main thread; runCompletionTimer then marks the status as succeeded.
    if (owner.completionTimerMs() >= 0)
    {
        if (run.step)
            run.step ("applying");

        run.say ("Waiting " + juce::String (owner.completionTimerMs() / 1000) + " s for the device to finish...");
        owner.runCompletionTimer();
    }

    // The unit was kept through the delay, while it applied the firmware.
    run.thread->releaseUnit();

    // This includes a transfer that ended in the completion timer, since runCompletionTimer sets
    // UpdateSucceeded.
    if (owner.status() == UpdateSucceeded)
    {
        outcome.bytesWritten = outcome.totalBytes;
        run.say ("Firmware update succeeded.");
        outcome.message = "the firmware was written";
        return flashSucceeded;
    }

    // The highest progress is used, not the current one: a failed write reports a negative
    // progress at the end.
    outcome.bytesWritten = bytesAt (run, owner.highestProgress());
    outcome.stoppedAtPercent = owner.highestProgress();

    // The cases are checked in order: another unit, then a changed file. After those,
    // reachedDevice tells a failed write apart from a device that never opened.
    if (owner.problem() == TransferProblem::otherUnit)
        return refuse (outcome, flashWrongDevice,
                       "wrong device: " + printablePath (run.devicePath) +
                           " is no longer the unit that was chosen (another unit took its place); nothing "
                           "was written");

    if (owner.problem() == TransferProblem::fileChanged)
        return refuse (outcome, flashFailed,
                       owner.reachedDevice()
                           ? "update failed: the firmware file changed while it was being sent (after " +
                                 juce::String ((int) owner.highestProgress()) +
                                 "% of it); the device did not get the file that was checked: run the update "
                                 "again with a file that nothing writes to"
                           : juce::String ("update failed: the firmware file changed since it was checked; nothing "
                                           "was sent"));

    if (owner.reachedDevice())
        return refuse (outcome, flashFailed,
                       "update failed: a write to the device failed after " +
                           juce::String ((int) owner.highestProgress()) + "% of the firmware; run the update again");

    return refuse (outcome, flashFailed, "update failed: the device could not be opened; nothing was sent");
}

} // namespace

int flash (const Options& options, Outcome& outcome)
{
    Flash run (options, outcome);
    run.file = fw::fileAtPath (options.path);

    // Each step returns flashSucceeded to mean "go on"; any other code is already the exit code,
    // with its message in outcome.
    if (const auto code = checkFile (run); code != flashSucceeded)
        return code;

    if (const auto code = chooseDevice (run); code != flashSucceeded)
        return code;

    return flashChosenUnit (run);
}

int flashChosenUnit (Flash& run)
{
    const auto& options = run.options;
    auto& outcome = run.outcome;
    // Permissions are checked first, so a node this user may not open gets the udev advice rather
    // than a busy wait or a failed transfer.
    const auto probe = probeNode (run.devicePath, run.arrivedLate);

    if (isPermissionError (probe.error))
        return refuse (outcome, flashPermissionDenied, permissionHint (probe.path));

    // A unit another program is updating gets nothing from here: no version request, no
    // stream. --wait waits for it to be free; another program may still win the unit between
    // this look and the transfer, which then writes nothing and waits again.
    const auto freeDeadline = juce::Time::getMillisecondCounterHiRes() + options.waitSeconds * 1000.0;
    std::unique_ptr<CliTransferOwner> owner;
    bool started = false;

    for (;;)
    {
        if (const auto code = waitUntilFree (run, freeDeadline); code != flashSucceeded)
            return code;

        if (! started && (options.json || options.verify))
        {
            // The version is read only when JSON or --verify needs it. If that open found the unit
            // busy, the loop goes back to waitUntilFree without marking the flash as started.
            outcome.versionBefore = run.hid.readDeviceVersion (run.devicePath).trim();

            if (run.hid.lastOpenFoundBusy())
                continue;
        }

        if (! started && options.json)
            printStart (run);

        if (! started)
            run.say ("Writing the firmware; do not disconnect the device.");

        // started keeps the start line, the version read and the warning to a single time across
        // busy retries.
        started = true;
        // A fresh owner per attempt, so the problem, highest progress and result of a busy attempt
        // do not carry into the next.
        owner = std::make_unique<CliTransferOwner> (fw::completionDelaySeconds (run.extension.bytes));
        const auto end = transfer (run, *owner);

        if (end == TransferEnd::notStarted)
            return refuse (outcome, flashFailed, "update failed: the transfer thread could not be started");

        if (end == TransferEnd::busy)
        {
            // A busy transfer is retried until the deadline set before the loop, then refused.
            if (juce::Time::getMillisecondCounterHiRes() >= freeDeadline)
                return refuseBusy (run);

            continue;
        }

        break;
    }

    const auto code = judgeTransfer (run, *owner);

    // Verification runs only after a successful write and only with --verify.
    if (code != flashSucceeded || ! options.verify)
        return code;

    if (run.step)
        run.step ("verifying");

    return verifyVersion (options, run.wanted, run.hid, outcome, run.say);
}
} // namespace orv::tools::cli
