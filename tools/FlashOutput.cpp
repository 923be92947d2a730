/*
 * Formats what orv-flash reports: JSON lines on standard output, and refusals and usage errors on
 * standard error. printResult gathers an Outcome into one "result" object. refuse prints a message
 * (unless the Outcome asks for quiet) and keeps its first line in the Outcome, so the later result
 * line carries it. describe and names build the human lines for units and files.
 */
#include "tools/FlashOutput.h"

#include <cmath>
#include <iostream>

#include "text/HexText.h"
#include "text/PrintableText.h"
#include "tools/ExitCodes.h"

namespace orv::tools::cli
{
using orv::printable;
using orv::printablePath;

namespace
{
// Set once during static initialisation, so duration_ms in printResult counts from about the
// program's start rather than from the flash itself.
const double startMs = juce::Time::getMillisecondCounterHiRes();

} // namespace

void printJson (const JsonObject& object)
{
    // std::endl flushes, so a process reading the JSON gets each line as soon as it is printed.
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

    // The default of -1 becomes null. Otherwise the value is truncated: 57.8 is reported as 57.
    if (outcome.stoppedAtPercent >= 0.0f)
        result.add ("stopped_at_percent", (int) outcome.stoppedAtPercent);
    else
        result.addNull ("stopped_at_percent");

    // The candidates are already JSON object texts, so they go in raw as an array rather than as
    // quoted strings. With no candidates, the key is left out.
    if (! outcome.candidates.isEmpty())
        result.addRaw ("devices", jsonArray (outcome.candidates));

    printJson (result);
}

int usageError (const juce::String& message)
{
    std::cerr << "orv-flash: " << message << "\n(orv-flash --help shows the usage)\n";
    // Returning the exit code lets a caller write `return usageError (...)` directly.
    return flashUsage;
}

int refuse (Outcome& outcome, int code, const juce::String& message)
{
    if (! outcome.keepRefusalsQuiet)
        std::cerr << "orv-flash: " << message << "\n";

    // Only the first line goes into the JSON message. For the several lines of permissionHint, the
    // result gets "permission denied: ... may not open <node>." while stderr gets the whole
    // advice.
    outcome.message = message.upToFirstOccurrenceOf ("\n", false, false);
    return code;
}

juce::String idPair (const WantedDevice& device)
{
    return idText (device.vendorId, device.productId);
}

// Every text a unit or a file gives is shown through printable(): a name holding a line break
// or an escape sequence must not print a line of its own or take over the terminal.
juce::String describe (const ConnectedDevice& device)
{
    // An empty bus position shows as "-" and an empty serial as "(none)", so every line keeps the
    // same fields in the same order.
    return printablePath (device.path) + "  " +
           (device.busPosition.isNotEmpty() ? printable (device.busPosition) : juce::String ("-")) + "  \"" +
           printable (device.manufacturer) + "\" \"" + printable (device.product) + "\"  serial " +
           (device.serial.isNotEmpty() ? printable (device.serial) : juce::String ("(none)"));
}

juce::String names (const juce::String& manufacturer, const juce::String& product)
{
    return "\"" + printable (manufacturer) + "\" \"" + printable (product) + "\"";
}
} // namespace orv::tools::cli
