// orv-flash: writes a firmware file into the connected device from the command line, with the
// updater's own file check, device match and transfer thread. Several may run at once on one
// host, one per device (--device): nothing here assumes it is alone on the bus.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

#include "tools/CommandLine.h"
#include "tools/OptionParser.h"
#include "tools/DeviceList.h"
#include "tools/FlashSession.h"
#include "tools/Json.h"
#include "update/PrintableText.h"
#include "update/FirmwareFile.h"
#include "update/HexText.h"
#include "update/HidDeviceAccess.h"
#include "update/UnitLock.h"
#include "update/UnitMatch.h"

namespace
{
using namespace orv::tools;
using orv::printable;
using orv::printablePath;
namespace fw = orv::firmware;

const char* const usage =
    "usage: orv-flash [--wait SECONDS] [--device PATH] [--verify] [--verify-timeout SECONDS]\n"
    "                 [--require-signature] [--json] [--quiet] [--] FILE.bin\n"
    "       orv-flash --list [--json] [FILE.bin | --ids VID:PID]\n"
    "       orv-flash --help\n"
    "\n"
    "Writes the firmware in FILE.bin into the connected device in its firmware-update mode,\n"
    "as the Orv Device Updater does: the file is checked, the device named in its header is\n"
    "looked for, the payload is sent over USB HID, and success is reported after the file's\n"
    "completion delay. Progress is a bar on a terminal, else one \"NN%\" line per percent.\n"
    "\n"
    "  --wait SECONDS  wait up to SECONDS for the device to be connected and, when another\n"
    "                  program is updating it, to be free again (without it, a missing or\n"
    "                  busy device is an error at once); with --device, whose node must\n"
    "                  exist, only for it to be free\n"
    "  --device PATH   flash exactly this device, a hidraw node as --list prints it; without\n"
    "                  it, more than one matching device is refused (exit code 7)\n"
    "  --verify        after the transfer and the completion delay, wait for the device to\n"
    "                  restart (the same unit, by its serial number) and compare its version\n"
    "                  with the file's\n"
    "  --verify-timeout SECONDS  how long --verify waits for the device (default 30)\n"
    "  --require-signature  refuse an unsigned file as not a firmware file (exit code 3),\n"
    "                  as the policy file /etc/orv-device-updater/policy does with\n"
    "                  require-signature = true; a signed file must always be signed by a\n"
    "                  trusted key and match its signature\n"
    "  --json          print JSON lines on standard output, one object per event: \"start\",\n"
    "                  \"progress\" (percent, bytes), \"result\" (exit code, duration, device,\n"
    "                  serial, versions before and after); messages stay on standard error\n"
    "  --quiet         print errors only\n"
    "  --list          print every connected device on the file's ids (or --ids, default\n"
    "                  9527:c157): path, bus position, manufacturer, product, serial, version\n"
    "                  (\"busy\" for a unit another program is updating: it is sent nothing);\n"
    "                  with --json as one JSON document\n"
    "\n";

struct Options
{
    juce::String path;
    double waitSeconds = 0.0;
    bool quiet = false;
    bool json = false;
    bool list = false;
    bool verify = false;
    bool requireSignature = false;
    double verifyTimeoutSeconds = 30.0;
    juce::String devicePath;
    std::optional<std::pair<uint16_t, uint16_t>> ids;
};

/** The system's trust; --require-signature asks for a signature when the policy does not. */
fw::SignatureTrust signatureTrust (const Options& options)
{
    auto trust = fw::systemTrust();

    if (options.requireSignature && ! trust.required)
    {
        trust.required = true;
        trust.requiredBecause = "--require-signature";
    }

    return trust;
}

/** What the JSON result reports of one run; the human messages say the same on stderr. */
struct Outcome
{
    juce::String message;
    juce::String versionFile, versionBefore, versionAfter;
    ConnectedDevice device;
    int64_t bytesWritten = 0;
    int64_t totalBytes = 0;
    float stoppedAtPercent = -1.0f;
    juce::StringArray candidates;   // JSON objects of the devices a refused guess lists
};

const double startMs = juce::Time::getMillisecondCounterHiRes();

void printJson (const JsonObject& object)
{
    std::cout << object.toString() << std::endl;
}

JsonObject deviceJson (const ConnectedDevice& device)
{
    JsonObject object;
    object.add ("path", device.path)
        .addOrNull ("bus_position", device.busPosition)
        .add ("vendor_id", orv::hexId (device.vendorId))
        .add ("product_id", orv::hexId (device.productId))
        .add ("manufacturer", device.manufacturer)
        .add ("product", device.product)
        .addOrNull ("serial", device.serial);
    return object;
}

void printResult (int code, const Outcome& outcome)
{
    JsonObject result;
    result.add ("event", "result")
        .add ("exit_code", code)
        .add ("outcome", flashOutcomeName (code))
        .add ("message", outcome.message)
        .add ("duration_ms", (int64_t) std::lround (juce::Time::getMillisecondCounterHiRes() - startMs))
        .addOrNull ("device", outcome.device.path)
        .addOrNull ("serial", outcome.device.serial)
        .addOrNull ("bus_position", outcome.device.busPosition)
        .addOrNull ("version_file", outcome.versionFile)
        .addOrNull ("version_before", outcome.versionBefore)
        .addOrNull ("version_after", outcome.versionAfter)
        .add ("bytes_written", outcome.bytesWritten)
        .add ("total_bytes", outcome.totalBytes);

    if (outcome.stoppedAtPercent >= 0.0f)
        result.add ("stopped_at_percent", (int) outcome.stoppedAtPercent);
    else
        result.addNull ("stopped_at_percent");

    if (! outcome.candidates.isEmpty())
        result.addRaw ("devices", jsonArray (outcome.candidates));

    printJson (result);
}

int usageError (const juce::String& message)
{
    std::cerr << "orv-flash: " << message << "\n(orv-flash --help shows the usage)\n";
    return flashUsage;
}

/** Prints the message on stderr and keeps it for the JSON result. */
int refuse (Outcome& outcome, int code, const juce::String& message)
{
    std::cerr << "orv-flash: " << message << "\n";
    outcome.message = message.upToFirstOccurrenceOf ("\n", false, false);
    return code;
}

// How long a device that has just arrived may take to get its permissions: udev applies the
// rule's access to the node a moment after the node appears.
constexpr int permissionGraceMs = 2000;

NodeProbe probeNode (const juce::String& devicePath, bool arrivedLate)
{
    const auto giveUp = juce::Time::getMillisecondCounter() + (arrivedLate ? (juce::uint32) permissionGraceMs : 0u);
    auto probe = probeDeviceNode (devicePath);

    while (isPermissionError (probe.error) && juce::Time::getMillisecondCounter() < giveUp)
    {
        juce::Thread::sleep (100);
        probe = probeDeviceNode (devicePath);
    }

    return probe;
}

juce::String idPair (const WantedDevice& device)
{
    return idText (device.vendorId, device.productId);
}

// Every text a unit or a file gives is shown through printable(): a name holding a line break
// or an escape sequence must not print a line of its own or take over the terminal.
juce::String describe (const ConnectedDevice& device)
{
    return printablePath (device.path) + "  " +
           (device.busPosition.isNotEmpty() ? printable (device.busPosition) : juce::String ("-")) + "  \"" +
           printable (device.manufacturer) + "\" \"" + printable (device.product) + "\"  serial " +
           (device.serial.isNotEmpty() ? printable (device.serial) : juce::String ("(none)"));
}

/** A unit's or a file's pair of names, quoted and printable. */
juce::String names (const juce::String& manufacturer, const juce::String& product)
{
    return "\"" + printable (manufacturer) + "\" \"" + printable (product) + "\"";
}

/** The device at a path given with --device, when it is one the file is for. */
int checkChosenDevice (const juce::String& givenPath, const WantedDevice& wanted, Outcome& outcome)
{
    const auto path = printablePath (givenPath);

    if (! nodeExists (givenPath))
        return refuse (outcome, flashWrongDevice, "wrong device: " + path + " does not exist");

    if (! isHidrawNode (givenPath))
        return refuse (outcome, flashWrongDevice,
                       "wrong device: " + path + " is not a hidraw device node (orv-flash --list shows them)");

    // Every HID device, so that a node of another one can be named.
    for (const auto& device : connectedDevices (0, 0))
    {
        if (! sameNode (device.path, givenPath))
            continue;

        outcome.device = device;

        if (device.vendorId != wanted.vendorId || device.productId != wanted.productId)
            return refuse (outcome, flashWrongDevice,
                           "wrong device: " + path + " is a " + idText (device.vendorId, device.productId)
                               + " device, the file is for " + idPair (wanted) + "; nothing was written");

        if (! fw::isFilesUnit (wanted.manufacturer, wanted.product, device.manufacturer, device.product))
            return refuse (outcome, flashWrongDevice,
                           "wrong device: " + path + " is " + names (device.manufacturer, device.product) +
                               ", the file is for " + names (wanted.manufacturer, wanted.product) +
                               "; nothing was written");

        return flashSucceeded;
    }

    return refuse (outcome, flashWrongDevice, "wrong device: " + path + " is no HID device that can be reached");
}

/** After the restart: the same unit back on the bus with a new enumeration, by its serial
    number (or, without one, its place on the bus), since its hidraw path may change. */
std::optional<ConnectedDevice> waitForReturn (const ConnectedDevice& unit, const WantedDevice& wanted, double deadline)
{
    bool seenGone = false;

    for (;;)
    {
        std::optional<ConnectedDevice> found;

        for (const auto& device : matchingDevices (connectedDevices (wanted.vendorId, wanted.productId),
                                                   wanted.manufacturer, wanted.product))
        {
            const bool same = unit.serial.isNotEmpty() ? device.serial == unit.serial
                              : unit.busPosition.isNotEmpty() ? device.busPosition == unit.busPosition
                                                              : true;
            if (same)
                found = device;
        }

        // A unit half-way off or onto the bus shows its node without its USB device: as good
        // as gone, and no return yet. A restart that happened before the first look shows as
        // a new node or a new address.
        if (! found || (unit.address >= 0 && found->address < 0))
            seenGone = true;
        else if (seenGone || found->path != unit.path || found->address != unit.address)
            return found;

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return std::nullopt;

        juce::Thread::sleep (100);
    }
}

int verifyVersion (const Options& options, const WantedDevice& wanted, HidDeviceAccess& hid, Outcome& outcome,
                   const std::function<void (const juce::String&)>& say)
{
    say ("Waiting up to " + juce::String (options.verifyTimeoutSeconds) + " s for the device to restart...");
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + options.verifyTimeoutSeconds * 1000.0;
    const auto back = waitForReturn (outcome.device, wanted, deadline);

    if (! back)
        return refuse (outcome, flashNotBack,
                       "device did not come back: the firmware was written, but the device (serial " +
                           printable (outcome.device.serial) + ") did not restart within " +
                           juce::String (options.verifyTimeoutSeconds) + " s");

    outcome.device = *back;

    // A device that has just arrived may need a moment before it answers; one that still does
    // not after a few seconds will not.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        outcome.versionAfter = hid.readDeviceVersion (back->path).trim();

        if (outcome.versionAfter.isNotEmpty() || juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;

        juce::Thread::sleep (300);
    }

    if (outcome.versionAfter != outcome.versionFile.trim())
        return refuse (outcome, flashNotVerified,
                       "not verified: the firmware was written and the device came back as " +
                           printablePath (back->path) + ", but it reports version " +
                           (outcome.versionAfter.isNotEmpty() ? "\"" + printable (outcome.versionAfter) + "\""
                                                              : juce::String ("nothing")) +
                           ", the file's is \"" + printable (outcome.versionFile) + "\"");

    say ("Verified: the device runs version " + printable (outcome.versionAfter) + ".");
    outcome.message = "the firmware was written and the device runs version " + printable (outcome.versionAfter);
    return flashSucceeded;
}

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

    const Options& options;
    Outcome& outcome;
    std::function<void (const juce::String&)> say;
    juce::File file;
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    fw::PieceDigests checkedPayload;
    WantedDevice wanted;
    int64_t blocks = 0;
    HidDeviceAccess hid;
    juce::String devicePath;
    bool arrivedLate = false;
};

int64_t bytesAt (const Flash& run, float percent)
{
    return (int64_t) std::lround (juce::jlimit (0.0f, 100.0f, percent) * (float) run.blocks / 100.0f) * fw::blockSize;
}

/** The file check, as the window runs it. */
int checkFile (Flash& run)
{
    const auto trust = signatureTrust (run.options);

    // A key left out is told, or a signer the administrator meant to trust would just seem
    // unknown.
    for (const auto& skipped : trust.skippedKeys)
        std::cerr << "orv-flash: key " << skipped << "\n";

    const auto check = fw::checkFirmwareFile (run.file.getFullPathName(), "en", run.header, run.extension, trust);

    if (! check.accepted)
        return refuse (run.outcome, flashBadFile,
                       printablePath (run.options.path) + ": not a firmware file: " + check.rejection);

    run.checkedPayload = check.sentPieces;
    run.wanted.vendorId = fw::vendorId (run.header.bytes);
    run.wanted.productId = fw::productId (run.header.bytes);
    run.wanted.manufacturer = fw::manufacturerName (run.header.bytes);
    run.wanted.product = fw::productName (run.header.bytes);
    run.outcome.versionFile = fw::versionText (run.header.bytes);
    run.blocks = (int64_t) fw::wholeBlocks (fw::payloadLength (run.header.bytes));
    run.outcome.totalBytes = run.blocks * fw::blockSize;
    run.say ("Firmware \"" + printable (run.outcome.versionFile) + "\" for " +
             names (run.wanted.manufacturer, run.wanted.product) + " (" + idPair (run.wanted) + "), " +
             juce::String (run.blocks) + " blocks");
    run.say (check.signature.signer.isNotEmpty() ? "Signed by " + check.signature.signer + "." : juce::String ("Not signed."));
    return flashSucceeded;
}

/** A device's line in a refused guess: busy ones are marked, since a second run would find
    them so. */
juce::String describeCandidate (const ConnectedDevice& device, bool busy)
{
    return describe (device) + (busy ? "  busy" : "");
}

/** The unit to flash: the one --device names, or the one matching device (waiting for it with
    --wait). */
int chooseDevice (Flash& run)
{
    auto& outcome = run.outcome;
    const auto& device = run.wanted;

    if (run.options.devicePath.isNotEmpty())
    {
        if (const auto refused = checkChosenDevice (run.options.devicePath, device, outcome); refused != flashSucceeded)
            return refused;

        run.devicePath = outcome.device.path;
        return flashSucceeded;
    }

    const auto waitMs = (int) std::lround (run.options.waitSeconds * 1000.0);
    // The path of the device that matched is what gets opened: another device on the same
    // ids may come first in the enumeration.
    auto match = run.hid.matchDevice (device.vendorId, device.productId, device.manufacturer, device.product, nullptr,
                                      nullptr, &run.devicePath);
    run.arrivedLate = match != 1;

    if (match != 1 && waitMs > 0)
    {
        run.say ("Waiting up to " + juce::String (run.options.waitSeconds) + " s for the device...");
        match = waitForDevice (run.hid, device, waitMs, 250, &run.devicePath);
    }

    if (match == 2)
        return refuse (outcome, flashNoDevice,
                       "no device: the connected " + idPair (device) + " device is not " +
                           names (device.manufacturer, device.product) + " (it is " +
                           run.hid.listDevices (device.vendorId, device.productId, {}, {}).joinIntoString (", ") + ")");

    if (match != 1)
        return refuse (
            outcome, flashNoDevice,
            "no device: no device " + idPair (device) + " is connected" +
                (waitMs > 0 ? " (waited " + juce::String (run.options.waitSeconds) + " s)" : juce::String()) +
                "; put it in its firmware-update mode and connect it" + (waitMs > 0 ? "" : ", or give --wait SECONDS"));

    // On a bench with several units, the first one found is as likely as not the wrong one.
    const auto matches =
        matchingDevices (connectedDevices (device.vendorId, device.productId), device.manufacturer, device.product);

    if (matches.size() > 1)
    {
        juce::String list;

        for (const auto& candidate : matches)
        {
            const bool busy = orv::UnitLock::isHeldElsewhere (candidate.path);
            list << "\n  " << describeCandidate (candidate, busy);
            outcome.candidates.add (deviceJson (candidate).add ("busy", busy).toString());
        }

        return refuse (outcome, flashSeveralDevices,
                       "several devices: " + juce::String ((int) matches.size()) + " connected devices match " +
                           names (device.manufacturer, device.product) +
                           "; choose one with --device PATH, nothing was written:" + list);
    }

    for (const auto& candidate : matches)
        if (sameNode (candidate.path, run.devicePath))
            outcome.device = candidate;

    if (outcome.device.path.isEmpty())
        outcome.device.path = run.devicePath;

    return flashSucceeded;
}

int refuseBusy (Flash& run)
{
    return refuse (run.outcome, flashBusy,
                   "busy: another program is updating this unit (" + printablePath (run.devicePath) +
                       "); nothing was written" +
                       (run.options.waitSeconds > 0.0 ? " (waited " + juce::String (run.options.waitSeconds) + " s)"
                                                      : juce::String()));
}

/** Waits, within --wait, until no other program holds the unit; without --wait a busy unit is
    refused at once. Nothing is written to the unit meanwhile. */
int waitUntilFree (Flash& run, double deadline)
{
    bool told = false;

    while (orv::UnitLock::isHeldElsewhere (run.devicePath))
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return refuseBusy (run);

        if (! told)
            run.say ("The device is busy: another program is updating it. Waiting up to " +
                     juce::String (run.options.waitSeconds) + " s for it to be free...");

        told = true;
        juce::Thread::sleep (100);
    }

    return flashSucceeded;
}

void printStart (const Flash& run)
{
    JsonObject start;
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
    auto& thread = HID_Write_Thread::getProgramWide();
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
    ProgressDisplay display (std::cout, isatty (STDOUT_FILENO) != 0);
    int lastJsonPercent = -1;

    const auto report = [&] (float percent)
    {
        if (owner.problem() == TransferProblem::deviceBusy)
            return;

        if (showProgress)
            display.show (percent);

        const auto whole = juce::jmin (100, (int) percent);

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

    thread.waitForThreadToExit (-1);
    thread.owner = nullptr;

    if (owner.problem() == TransferProblem::deviceBusy)
        return TransferEnd::busy;

    report (owner.progress());

    if (showProgress)
        display.end();

    return TransferEnd::finished;
}

/** What the transfer's result means for the exit code. */
int judgeTransfer (Flash& run, CliTransferOwner& owner)
{
    auto& outcome = run.outcome;

    if (owner.completionTimerMs() >= 0)
    {
        run.say ("Waiting " + juce::String (owner.completionTimerMs() / 1000) + " s for the device to finish...");
        owner.runCompletionTimer();
    }

    // The unit was kept through the delay, while it applied the firmware.
    HID_Write_Thread::getProgramWide().releaseUnit();

    if (owner.status() == UpdateSucceeded)
    {
        outcome.bytesWritten = outcome.totalBytes;
        run.say ("Firmware update succeeded.");
        outcome.message = "the firmware was written";
        return flashSucceeded;
    }

    outcome.bytesWritten = bytesAt (run, owner.highestProgress());
    outcome.stoppedAtPercent = owner.highestProgress();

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

int flash (const Options& options, Outcome& outcome)
{
    Flash run (options, outcome);
    run.file = fw::fileAtPath (options.path);

    if (const auto code = checkFile (run); code != flashSucceeded)
        return code;

    if (const auto code = chooseDevice (run); code != flashSucceeded)
        return code;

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
            outcome.versionBefore = run.hid.readDeviceVersion (run.devicePath).trim();

            if (run.hid.lastOpenFoundBusy())
                continue;
        }

        if (! started && options.json)
            printStart (run);

        if (! started)
            run.say ("Writing the firmware; do not disconnect the device.");

        started = true;
        owner = std::make_unique<CliTransferOwner> (fw::completionDelaySeconds (run.extension.bytes));
        const auto end = transfer (run, *owner);

        if (end == TransferEnd::notStarted)
            return refuse (outcome, flashFailed, "update failed: the transfer thread could not be started");

        if (end == TransferEnd::busy)
        {
            if (juce::Time::getMillisecondCounterHiRes() >= freeDeadline)
                return refuseBusy (run);

            continue;
        }

        break;
    }

    const auto code = judgeTransfer (run, *owner);

    if (code != flashSucceeded || ! options.verify)
        return code;

    return verifyVersion (options, run.wanted, run.hid, outcome, run.say);
}

int listDevices (const Options& options)
{
    WantedDevice wanted;
    wanted.vendorId = fw::builtInVendorId;
    wanted.productId = fw::builtInProductId;
    bool haveFile = options.path.isNotEmpty();

    if (haveFile)
    {
        fw::HeaderBuffer header;
        fw::ExtensionBlock extension;
        const auto file = fw::fileAtPath (options.path);
        const auto check = fw::checkFirmwareFile (file.getFullPathName(), "en", header, extension,
                                                  signatureTrust (options));

        if (! check.accepted)
        {
            std::cerr << "orv-flash: " << printablePath (options.path) << ": not a firmware file: " << check.rejection
                      << "\n";
            return flashBadFile;
        }

        wanted.vendorId = fw::vendorId (header.bytes);
        wanted.productId = fw::productId (header.bytes);
        wanted.manufacturer = fw::manufacturerName (header.bytes);
        wanted.product = fw::productName (header.bytes);
    }
    else if (options.ids)
    {
        wanted.vendorId = options.ids->first;
        wanted.productId = options.ids->second;
    }

    HidDeviceAccess hid;
    juce::StringArray jsonDevices;
    const auto devices = connectedDevices (wanted.vendorId, wanted.productId);

    for (const auto& device : devices)
    {
        // A unit that another program is updating is sent nothing: a version request would
        // land in the middle of its firmware.
        bool busy = orv::UnitLock::isHeldElsewhere (device.path);
        const auto version = busy ? juce::String() : hid.readDeviceVersion (device.path).trim();
        busy = busy || hid.lastOpenFoundBusy();
        const bool matches = fw::isFilesUnit (wanted.manufacturer, wanted.product, device.manufacturer, device.product);

        if (options.json)
        {
            auto object = deviceJson (device);
            object.addOrNull ("version", version).add ("busy", busy);

            if (haveFile)
                object.add ("matches_file", matches);

            jsonDevices.add (object.toString());
        }
        else
        {
            std::cout << describe (device) << "  "
                      << (busy ? juce::String ("busy")
                               : "version " +
                                     (version.isNotEmpty() ? printable (version) : juce::String ("(no answer)")))
                      << (haveFile && ! matches ? "  (not the file's device)" : "") << std::endl;
        }
    }

    if (options.json)
        std::cout << JsonObject()
                         .add ("vendor_id", orv::hexId (wanted.vendorId))
                         .add ("product_id", orv::hexId (wanted.productId))
                         .addRaw ("devices", jsonArray (jsonDevices))
                         .toString()
                  << std::endl;
    else if (devices.empty())
        std::cerr << "orv-flash: no device " << idPair (wanted) << " is connected\n";

    return flashSucceeded;
}

std::optional<std::pair<uint16_t, uint16_t>> parseIds (const juce::String& text)
{
    const auto vendor = parseHexId (text.upToFirstOccurrenceOf (":", false, false));
    const auto product = parseHexId (text.fromFirstOccurrenceOf (":", false, false));

    if (! text.containsChar (':') || ! vendor || ! product || *vendor == 0 || *product == 0)
        return std::nullopt;

    return std::make_pair (*vendor, *product);
}

/** Parses the arguments; a usage error's message, or empty. */
juce::String parseArguments (int argc, char** argv, Options& options, bool& help)
{
    OptionParser parser;
    parser.flag ("--help", help, "-h")
        .flag ("--quiet", options.quiet, "-q")
        .flag ("--json", options.json)
        .flag ("--list", options.list)
        .flag ("--verify", options.verify)
        .flag ("--require-signature", options.requireSignature)
        .seconds ("--wait", options.waitSeconds)
        .seconds ("--verify-timeout", options.verifyTimeoutSeconds)
        .custom ("--device",
                 [&options] (const juce::String& value)
                 {
                     options.devicePath = value;
                     return value.isEmpty() ? juce::String ("--device needs the path of a hidraw node")
                                            : juce::String();
                 })
        .custom ("--ids",
                 [&options] (const juce::String& value)
                 {
                     options.ids = parseIds (value);
                     return options.ids ? juce::String()
                                        : OptionParser::badValue ("--ids", "VID:PID in hex (such as 9527:c157)", value);
                 });

    if (! parser.parse (argc, argv))
        return parser.error();

    if (help)
        return {};

    const auto& arguments = parser.arguments();

    if (arguments.size() > 1)
        return "one firmware file only";

    const bool havePath = arguments.size() == 1;

    if (havePath)
        options.path = arguments[0];

    if (options.list)
    {
        if (options.devicePath.isNotEmpty() || options.verify)
            return "--list takes no --device or --verify";

        if (havePath && options.ids)
            return "--list takes a firmware file or --ids, not both";

        return {};
    }

    if (options.ids)
        return "--ids goes with --list only";

    if (! havePath)
        return "no firmware file given";

    return {};
}
} // namespace

int main (int argc, char** argv)
{
    // hidapi turns the device's UTF-8 strings into wide text with the C library, which in the
    // default "C" locale gives up on any non-ASCII name: the name would read as empty and
    // match no file.
    if (std::setlocale (LC_CTYPE, "") == nullptr || MB_CUR_MAX == 1)
        std::setlocale (LC_CTYPE, "C.UTF-8");

    Options options;
    bool help = false;
    const auto error = parseArguments (argc, argv, options, help);

    if (help)
    {
        std::cout << usage << flashExitCodesHelp();
        return flashSucceeded;
    }

    Outcome outcome;
    int code = flashUsage;

    if (error.isNotEmpty())
    {
        usageError (error);
        outcome.message = error;
    }
    else if (options.list)
    {
        return listDevices (options);
    }
    else
    {
        code = flash (options, outcome);
    }

    if (options.json)
        printResult (code, outcome);

    return code;
}
