// orv-sample-firmware: writes a firmware file for the simulated target device (orv-device-sim)
// through the project's own packer, so that the demo and the end-to-end tests flash files laid
// out exactly as orv-fwtool pack writes them.
//
//   orv-sample-firmware OUTPUT [options]
//
// Prints key=value lines: path, payload_bytes, and what the device receives when the whole file
// is sent (firmware_reports, firmware_bytes, firmware_digest as in the orv-device-sim log).
#include <cstdio>
#include <iostream>
#include <optional>

#include <juce_core/juce_core.h>

#include "tests/sim/DeviceModel.h"
#include "toolkit/SafeFile.h"
#include "tools/OptionParser.h"
#include "tools/FirmwarePacker.h"
#include "tools/FirmwareSigning.h"
#include "update/FirmwareFile.h"

namespace
{
namespace fw = orv::firmware;

// Printed after every argument error, so each rejected invocation also shows the full option list.
const char* const usage =
    "usage: orv-sample-firmware OUTPUT [options]\n"
    "  --vid HEX --pid HEX   USB ids of the target device (default 9527 c157)\n"
    "  --manufacturer S      (default \"Orv\")\n"
    "  --product S           (default \"FX Pedal DFU\")\n"
    "  --version S           version text of the firmware (default \"2.0.1\")\n"
    "  --notes S             release notes, UTF-8 (default: a section per language)\n"
    "  --delay N             completion delay in seconds, header type 2 only (default 2)\n"
    "  --header-type N       2 extended (default); 0 or any other: basic with that type byte\n"
    "  --version-query N     above 1: the updater asks the device for its version (default 2)\n"
    "  --blocks N            payload size in 540-byte blocks (default 100)\n"
    "  --payload-bytes N     exact payload size in bytes (overrides --blocks)\n"
    "  --seed N              seed of the payload bytes (default 1)\n"
    "  --sign KEY            minisign secret key that signs an extended file (default: the\n"
    "                        tests' key, which test builds trust through ORV_TEST_KEYS);\n"
    "                        \"none\" leaves the file unsigned\n";

// Default release notes: a plain first line, then one tagged section per language; the tests
// expect the updater's check to show the section for its language without the tags.
const char* const defaultNotes =
    "Sample firmware for the simulated device.\n"
    "[en]Improves the reverb tails and fixes the tuner display.[/en]\n"
    "[zh-CN]改进混响尾音，修复调音器显示。[/zh-CN]\n"
    "[zh-TW]改進混響尾音，修復調音器顯示。[/zh-TW]\n";

// Writes the message and then the usage text to stderr. Exit code 2 marks bad arguments, while 1
// is kept for a failed write of the output.
int usageError (const juce::String& message)
{
    std::cerr << "orv-sample-firmware: " << message << "\n" << usage;
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // Options are parsed only after OUTPUT, so an OUTPUT that starts with '-' counts as missing.
    if (argc < 2 || juce::String (argv[1]).startsWith ("-"))
        return usageError ("no OUTPUT given");

    // A relative OUTPUT resolves against the working directory; the argument is decoded as UTF-8.
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    orv::tools::PackRequest request;
    request.vendorId = fw::builtInVendorId;
    request.productId = fw::builtInProductId;
    request.manufacturer = "Orv";
    request.product = "FX Pedal DFU";
    request.version = "2.0.1";
    request.versionQuery = 2;
    request.completionDelaySeconds = 2;
    // exactPayloadBytes is read only when --payload-bytes was given, so its 0 default never
    // selects an empty payload by itself.
    int32_t headerType = fw::headerTypeExtended, blocks = 100, seed = 1, exactPayloadBytes = 0;
    juce::String notes = juce::String::fromUTF8 (defaultNotes);
    // Default signing key, resolved against the working directory like any --sign path.
    juce::String signingKey = ORV_TEST_SECRET_KEY;

    orv::tools::OptionParser options;
    options.hexId ("--vid", request.vendorId)
        .hexId ("--pid", request.productId)
        .text ("--manufacturer", request.manufacturer)
        .text ("--product", request.product)
        .text ("--version", request.version)
        .text ("--notes", notes)
        .wholeNumber ("--delay", request.completionDelaySeconds)
        .wholeNumber ("--header-type", headerType)
        .wholeNumber ("--version-query", request.versionQuery)
        .wholeNumber ("--blocks", blocks)
        .wholeNumber ("--payload-bytes", exactPayloadBytes)
        .wholeNumber ("--seed", seed)
        .text ("--sign", signingKey);

    // Parsing starts at index 2, past the program name and OUTPUT.
    if (! options.parse (argc, argv, 2))
        return usageError (options.error());

    // Any leftover positional argument is an error rather than a second output.
    if (! options.arguments().isEmpty())
        return usageError ("one OUTPUT only, not also \"" + options.arguments()[0] + "\"");

    // Asks the parser whether the option was given, so an explicit --payload-bytes 0 still yields
    // an empty payload instead of falling back to blocks.
    const std::optional<int> payloadBytes =
        options.given ("--payload-bytes") ? std::optional<int> (exactPayloadBytes) : std::nullopt;

    // With the defaults this is 100 blocks × 540 bytes = 54000 payload bytes.
    const auto payloadLength = payloadBytes ? *payloadBytes : blocks * fw::blockSize;

    // Catches a negative --blocks as well as a negative --payload-bytes.
    if (payloadLength < 0)
        return usageError ("the payload cannot have a negative size");

    // Every header type other than extended gives a basic file, with the given value stored as its
    // type byte.
    request.extended = headerType == fw::headerTypeExtended;
    request.headerType = headerType;
    const auto utf8 = notes.toUTF8();
    // sizeInBytes counts the terminating null, which the notes must not carry.
    request.notes.append (utf8.getAddress(), utf8.sizeInBytes() - 1);

    // A fixed seed gives the same payload bytes on every run, so files and printed digests repeat.
    juce::Random random (seed);
    request.payload.setSize ((size_t) payloadLength);

    for (auto& byte : request.payload)
        byte = (char) random.nextInt (256);

    auto packed = orv::tools::packFirmware (request);

    if (! packed.ok())
        return usageError (packed.error);

    // Only extended files are signed, and "none" leaves even those unsigned; signing happens after
    // packing because it works on the packed bytes.
    if (request.extended && signingKey != "none")
    {
        orv::signing::SecretKey key;
        juce::String error;

        if (! orv::tools::loadSecretKey (juce::File::getCurrentWorkingDirectory().getChildFile (signingKey), key, error))
            return usageError ("cannot read the key " + signingKey + ": " + error);

        // signFirmwareImage alters packed.bytes in place and reports failure through a non-empty
        // message.
        if (error = orv::tools::signFirmwareImage (packed.bytes, key); error.isNotEmpty())
            return usageError (error);
    }

    // Writes through a replacement file, so a reader never sees a half-written output; a failure
    // exits with 1, not the usage code.
    if (const auto written = juce::replaceFileAtomically (output, packed.bytes.getData(), packed.bytes.getSize());
        written.failed())
    {
        std::cerr << "orv-sample-firmware: " << written.getErrorMessage() << "\n";
        return 1;
    }

    // Only whole blocks are sent, each as reports of a fixed number of data bytes.
    const auto* payload = static_cast<const uint8_t*> (request.payload.getData());
    // A trailing partial block is not sent: a 1000-byte payload yields 540 sent bytes.
    const orv::sim::Bytes sent (payload, payload + payloadLength / fw::blockSize * fw::blockSize);

    // path echoes the argument as given, not the resolved file.
    std::cout << "path=" << argv[1] << "\n"
              << "payload_bytes=" << payloadLength << "\n"
              << "firmware_reports=" << sent.size() / orv::sim::DeviceModel::firmwareDataBytes << "\n"
              << "firmware_bytes=" << sent.size() << "\n"
              << "firmware_digest=" << orv::sim::DeviceModel::digestOf (sent) << "\n";
    return 0;
}
