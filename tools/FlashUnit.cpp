#include "tools/FlashUnit.h"

#include <cmath>
#include <optional>

#include "text/PrintableText.h"
#include "tools/ExitCodes.h"
#include "update/UnitLock.h"
#include "update/UnitMatch.h"

namespace orv::tools::cli
{
using orv::printable;
using orv::printablePath;
namespace fw = orv::firmware;

namespace
{
// How long a device that has just arrived may take to get its permissions: udev applies the
// rule's access to the node a moment after the node appears.
constexpr int permissionGraceMs = 2000;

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
                           "wrong device: " + path + " is a " + idText (device.vendorId, device.productId) +
                               " device, the file is for " + idPair (wanted) + "; nothing was written");

        if (! fw::isFilesUnit (wanted.manufacturer, wanted.product, device.manufacturer, device.product))
            return refuse (outcome, flashWrongDevice,
                           "wrong device: " + path + " is " + names (device.manufacturer, device.product) +
                               ", the file is for " + names (wanted.manufacturer, wanted.product) +
                               "; nothing was written");

        return flashSucceeded;
    }

    return refuse (outcome, flashWrongDevice, "wrong device: " + path + " is no HID device that can be reached");
}

/** A device's line in a refused guess: busy ones are marked, since a second run would find
    them so. */
juce::String describeCandidate (const ConnectedDevice& device, bool busy)
{
    return describe (device) + (busy ? "  busy" : "");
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
            const bool same = unit.serial.isNotEmpty()        ? device.serial == unit.serial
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

} // namespace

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
} // namespace orv::tools::cli
