// orv-flash: writes a firmware file into the connected device from the command line, with the
// updater's own file check, device match and transfer thread.
#include <cmath>
#include <iostream>
#include <unistd.h>

#include "tools/CommandLine.h"
#include "tools/FlashSession.h"
#include "update/FirmwareFile.h"
#include "update/HidDeviceAccess.h"

namespace
{
using namespace orv::tools;
namespace fw = orv::firmware;

const char* const usage =
    "usage: orv-flash [--wait SECONDS] [--quiet] [--] FILE.bin\n"
    "       orv-flash --help\n"
    "\n"
    "Writes the firmware in FILE.bin into the connected device in its firmware-update mode,\n"
    "as the Orv Device Updater does: the file is checked, the device named in its header is\n"
    "looked for, the payload is sent over USB HID, and success is reported after the file's\n"
    "completion delay. Progress is a bar on a terminal, else one \"NN%\" line per percent.\n"
    "\n"
    "  --wait SECONDS  wait up to SECONDS for the device to be connected (without it, a\n"
    "                  missing device is an error at once)\n"
    "  --quiet         print errors only\n"
    "\n"
    "exit codes:\n"
    "  0  the firmware was written\n"
    "  1  update failed: a write to the device failed, or the device could not be opened;\n"
    "     run the update again\n"
    "  2  usage error\n"
    "  3  bad file: not a firmware file (missing, not a regular file, too short, no magic, an\n"
    "     id 0, no whole 540-byte block of payload, payload outside the file)\n"
    "  4  no device: no connected device matches the file's ids, manufacturer and product\n"
    "  5  permission denied: the device is connected but may not be opened; install the udev\n"
    "     rule 70-orv-device-updater.rules in /usr/lib/udev/rules.d\n";

struct Options
{
    juce::String path;
    double waitSeconds = 0.0;
    bool quiet = false;
};

int usageError (const juce::String& message)
{
    std::cerr << "orv-flash: " << message << "\n(orv-flash --help shows the usage)\n";
    return flashUsage;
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
    return juce::String::toHexString ((int) device.vendorId).paddedLeft ('0', 4) + ":"
           + juce::String::toHexString ((int) device.productId).paddedLeft ('0', 4);
}

int flash (const Options& options)
{
    const auto file = fw::fileAtPath (options.path);
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;

    const auto check = fw::checkFirmwareFile (file.getFullPathName(), "en", header, extension);

    if (! check.accepted)
    {
        std::cerr << "orv-flash: " << options.path << ": not a firmware file: " << check.rejection << "\n";
        return flashBadFile;
    }

    WantedDevice device;
    device.vendorId = fw::vendorId (header.bytes);
    device.productId = fw::productId (header.bytes);
    device.manufacturer = fw::manufacturerName (header.bytes);
    device.product = fw::productName (header.bytes);

    const auto say = [&options] (const juce::String& text)
    {
        if (! options.quiet)
            std::cout << text << std::endl;
    };

    say ("Firmware " + fw::versionText (header.bytes) + " for " + device.manufacturer + " " + device.product + " ("
         + idPair (device) + "), " + juce::String ((juce::int64) fw::wholeBlocks (fw::payloadLength (header.bytes)))
         + " blocks");

    HidDeviceAccess hid;
    const auto waitMs = (int) std::lround (options.waitSeconds * 1000.0);
    // The path of the device that matched is what gets opened: another device on the same ids
    // may come first in the enumeration.
    juce::String devicePath;
    auto match = hid.matchDevice (device.vendorId, device.productId, device.manufacturer, device.product, nullptr,
                                  nullptr, &devicePath);
    const auto arrivedLate = match != 1;

    if (match != 1 && waitMs > 0)
    {
        say ("Waiting up to " + juce::String (options.waitSeconds) + " s for the device...");
        match = waitForDevice (hid, device, waitMs, 250, &devicePath);
    }

    if (match != 1)
    {
        std::cerr << "orv-flash: no device: ";

        if (match == 2)
            std::cerr << "the connected " << idPair (device) << " device is not \"" << device.manufacturer << "\" \""
                      << device.product << "\" (it is "
                      << hid.listDevices (device.vendorId, device.productId, {}, {}).joinIntoString (", ") << ")\n";
        else
            std::cerr << "no device " << idPair (device) << " is connected"
                      << (waitMs > 0 ? " (waited " + juce::String (options.waitSeconds) + " s)" : juce::String())
                      << "; put it in its firmware-update mode and connect it"
                      << (waitMs > 0 ? "" : ", or give --wait SECONDS") << "\n";

        return flashNoDevice;
    }

    const auto probe = probeNode (devicePath, arrivedLate);

    if (isPermissionError (probe.error))
    {
        std::cerr << "orv-flash: " << permissionHint (probe.path) << "\n";
        return flashPermissionDenied;
    }

    CliTransferOwner owner (fw::completionDelaySeconds (extension.bytes));
    auto& transfer = HID_Write_Thread::getProgramWide();
    transfer.vendorId = device.vendorId;
    transfer.productId = device.productId;
    transfer.devicePath = devicePath;
    transfer.firmwarePath = file.getFullPathName();
    transfer.owner = &owner;
    transfer.pauseAfterSecondBlock = false;

    say ("Writing the firmware; do not disconnect the device.");
    ProgressDisplay display (std::cout, isatty (STDOUT_FILENO) != 0);

    if (! transfer.startThread())
    {
        std::cerr << "orv-flash: update failed: the transfer thread could not be started\n";
        return flashFailed;
    }

    if (! options.quiet)
        display.show (0.0f);

    // The thread always hands back a result; the check of the thread only guards against
    // waiting for ever should it ever end without one.
    while (! owner.waitForResult (50) && transfer.isThreadRunning())
        if (! options.quiet)
            display.show (owner.progress());

    transfer.waitForThreadToExit (-1);
    transfer.owner = nullptr;

    if (! options.quiet)
    {
        display.show (owner.progress());
        display.end();
    }

    if (owner.completionTimerMs() >= 0)
    {
        say ("Waiting " + juce::String (owner.completionTimerMs() / 1000) + " s for the device to finish...");
        owner.runCompletionTimer();
    }

    if (owner.status() == UpdateSucceeded)
    {
        say ("Firmware update succeeded.");
        return flashSucceeded;
    }

    if (owner.reachedDevice())
        std::cerr << "orv-flash: update failed: a write to the device failed after "
                  << (int) owner.highestProgress() << "% of the firmware; run the update again\n";
    else
        std::cerr << "orv-flash: update failed: the device could not be opened, or the file changed since it was "
                     "checked; nothing was sent\n";

    return flashFailed;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    bool havePath = false;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String (juce::CharPointer_UTF8 (argv[i]));

        if (optionsEnded || ! arg.startsWith ("-"))
        {
            if (havePath)
                return usageError ("one firmware file only");

            options.path = arg;
            havePath = true;
        }
        else if (arg == "--")
        {
            optionsEnded = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return flashSucceeded;
        }
        else if (arg == "--quiet" || arg == "-q")
        {
            options.quiet = true;
        }
        else if (arg == "--wait")
        {
            if (i + 1 >= argc)
                return usageError ("--wait needs a number of seconds");

            const auto value = juce::String (juce::CharPointer_UTF8 (argv[++i]));
            const auto seconds = parseSeconds (value);

            if (! seconds)
                return usageError ("--wait needs a number of seconds, not \"" + value + "\"");

            options.waitSeconds = *seconds;
        }
        else
        {
            return usageError ("unknown option " + arg);
        }
    }

    if (! havePath)
        return usageError ("no firmware file given");

    return flash (options);
}
