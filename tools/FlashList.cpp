/*
 * Finds and reports the connected devices for "orv-flash --list". listDevices settles which vendor
 * and product ids to look for: the built-in ones by default, those of a firmware file's header, or
 * those given with --ids. It then asks each unit that is not busy for its version and prints one
 * line per unit, or a single JSON document with --json. A file that the check rejects ends the run
 * with flashBadFile before any device is opened; otherwise the result is flashSucceeded, even when
 * no device is connected.
 */
#include <iostream>

#include "text/HexText.h"
#include "text/PrintableText.h"
#include "tools/ExitCodes.h"
#include "tools/FlashRun.h"
#include "update/UnitLock.h"
#include "update/UnitMatch.h"

namespace orv::tools::cli
{
using orv::printable;
using orv::printablePath;
namespace fw = orv::firmware;

int listDevices (const Options& options)
{
    // Manufacturer and product stay empty unless a file is given, and `matches` is only shown when
    // one is.
    WantedDevice wanted;
    wanted.vendorId = fw::builtInVendorId;
    wanted.productId = fw::builtInProductId;
    bool haveFile = options.path.isNotEmpty();

    if (haveFile)
    {
        fw::HeaderBuffer header;
        fw::ExtensionBlock extension;
        const auto file = fw::fileAtPath (options.path);
        // The file goes through the same check and trust as flashing, including
        // --require-signature, so a file that flashing would refuse is refused here as well.
        const auto check =
            fw::checkFirmwareFile (file.getFullPathName(), "en", header, extension, signatureTrust (options));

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
    // Devices are picked by ids alone, so a unit on the ids with other strings is still listed and
    // marked "(not the file's device)".
    const auto devices = connectedDevices (wanted.vendorId, wanted.productId);

    for (const auto& device : devices)
    {
        // A unit that another program is updating is sent nothing: a version request would
        // land in the middle of its firmware.
        bool busy = orv::UnitLock::isHeldElsewhere (device.path);
        const auto version = busy ? juce::String() : hid.readDeviceVersion (device.path).trim();
        // The open made by readDeviceVersion can itself find the unit busy; when the lock already
        // said busy, no open was made and this is not asked.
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

    // With --json, one document is printed even for no devices, with an empty "devices" array; in
    // text mode the message goes to standard error and the exit code stays flashSucceeded.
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
} // namespace orv::tools::cli
