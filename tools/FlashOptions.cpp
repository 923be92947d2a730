/*
 * Holds the orv-flash usage text, the signature trust that flashing and listing use, and the
 * command-line parser. parseArguments fills Options through OptionParser, then checks which
 * options go together for the three modes: station, list, and plain flashing. It returns the first
 * conflict it finds as a usage message, or an empty string when the arguments are usable or --help
 * was given. In main, help is looked at before this message, so --help prints the usage even next
 * to bad options.
 */
#include "tools/FlashOptions.h"

#include "tools/CommandLine.h"
#include "tools/OptionParser.h"

namespace orv::tools::cli
{
namespace fw = orv::firmware;

// The defaults written here (attempts 3, verify-timeout 30, parallel without limit) are the ones
// parseArguments compares against to tell whether a station option was given, so both places must
// change together.
const char* const usage = "usage: orv-flash [--wait SECONDS] [--device PATH] [--verify] [--verify-timeout SECONDS]\n"
                          "                 [--require-signature] [--json] [--quiet] [--] FILE.bin\n"
                          "       orv-flash --list [--json] [FILE.bin | --ids VID:PID]\n"
                          "       orv-flash --station [--parallel N] [--attempts N] [--reflash] [--serials FILE]\n"
                          "                 [--log FILE] [--name NAME] [--count N] [--idle-exit SECONDS]\n"
                          "                 [--require-signature] [--json] [--] FILE.bin\n"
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
                          "\n"
                          "A flashing station (--station): the file is checked once, then every unit that is plugged\n"
                          "in on the file's ids with the file's strings is flashed, its update applied and its\n"
                          "version verified as --verify does, each unit once per run (by its serial number; without\n"
                          "one, by its place on the bus until it leaves). A unit already on the file's version is\n"
                          "left alone; a unit on the ids with other strings is shown and never written. A unit whose\n"
                          "attempt failed is flashed again when it comes back. Ctrl-C stops taking units, lets the\n"
                          "running ones finish and prints the summary. On a terminal a table shows every unit;\n"
                          "elsewhere one line per change (--json: one JSON object per event).\n"
                          "  --parallel N    at most N units written at once (default: no limit)\n"
                          "  --attempts N    attempts per unit in all (default 3)\n"
                          "  --reflash       flash units already on the file's version too\n"
                          "  --serials FILE  only the serial numbers FILE lists, one a line\n"
                          "  --log FILE      append one JSON line per attempt, on disk as the attempt ends\n"
                          "  --name NAME     the station's name in the log (default: the host name)\n"
                          "  --count N       stop once N units are done\n"
                          "  --idle-exit SECONDS  stop once nothing arrived and nothing ran for SECONDS\n"
                          "  Exit code 0 when every unit taken was done, 1 when one was not, 2 usage, 3 bad file.\n"
                          "\n";

// The system policy comes first, and --require-signature can only tighten it. When the policy
// already requires a signature, its own requiredBecause is kept, and the flag never turns the
// requirement off.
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

namespace
{
// Splits at the first colon: "9527:c157" gives 0x9527 and 0xc157. Without a colon the first part
// would be the whole text, so the colon is checked on its own. A part that parseHexId refuses, or
// a zero id such as "0:c157", gives nullopt.
std::optional<std::pair<uint16_t, uint16_t>> parseIds (const juce::String& text)
{
    const auto vendor = parseHexId (text.upToFirstOccurrenceOf (":", false, false));
    const auto product = parseHexId (text.fromFirstOccurrenceOf (":", false, false));

    if (! text.containsChar (':') || ! vendor || ! product || *vendor == 0 || *product == 0)
        return std::nullopt;

    return std::make_pair (*vendor, *product);
}

} // namespace

/** Parses the arguments; a usage error's message, or empty. */
juce::String parseArguments (int argc, char** argv, Options& options, bool& help)
{
    // Every option is bound straight to its field in Options; only --help and --quiet have short
    // forms, -h and -q.
    OptionParser parser;
    parser.flag ("--help", help, "-h")
        .flag ("--quiet", options.quiet, "-q")
        .flag ("--json", options.json)
        .flag ("--list", options.list)
        .flag ("--verify", options.verify)
        .flag ("--require-signature", options.requireSignature)
        .flag ("--station", options.station)
        .flag ("--reflash", options.reflash)
        .wholeNumber ("--parallel", options.parallel)
        .wholeNumber ("--attempts", options.attempts)
        .wholeNumber ("--count", options.count)
        .seconds ("--idle-exit", options.idleExitSeconds)
        .text ("--serials", options.serialsFile)
        .text ("--log", options.logFile)
        .text ("--name", options.stationName)
        .seconds ("--wait", options.waitSeconds)
        .seconds ("--verify-timeout", options.verifyTimeoutSeconds)
        .custom ("--device",
                 [&options] (const juce::String& value)
                 {
                     // The path is stored even when it is empty, but an empty value is then
                     // refused with its own message.
                     options.devicePath = value;
                     return value.isEmpty() ? juce::String ("--device needs the path of a hidraw node")
                                            : juce::String();
                 })
        .custom ("--ids",
                 [&options] (const juce::String& value)
                 {
                     // A bad value leaves ids empty and returns the parser's standard message for
                     // it, quoting what was given.
                     options.ids = parseIds (value);
                     return options.ids ? juce::String()
                                        : OptionParser::badValue ("--ids", "VID:PID in hex (such as 9527:c157)", value);
                 });

    if (! parser.parse (argc, argv))
        return parser.error();

    // With --help nothing else is checked, and no mix of options can stop the usage from being
    // printed.
    if (help)
        return {};

    const auto& arguments = parser.arguments();

    // Only one file name is taken, in every mode.
    if (arguments.size() > 1)
        return "one firmware file only";

    const bool havePath = arguments.size() == 1;

    if (havePath)
        options.path = arguments[0];

    // A station option counts as given when its value differs from its default: zero for parallel,
    // count and idle-exit, 3 for attempts, empty for the texts. So a value given that equals its
    // default cannot be told from one not given.
    const bool stationOption = options.reflash || options.parallel != 0 || options.attempts != 3 ||
                               options.count != 0 || options.idleExitSeconds > 0.0 ||
                               options.serialsFile.isNotEmpty() || options.logFile.isNotEmpty() ||
                               options.stationName.isNotEmpty();

    if (options.station)
    {
        // A station finds and verifies its units itself, so the per-device options and --list do
        // not apply; --verify is refused because the station already does it.
        if (options.list || options.devicePath.isNotEmpty() || options.verify || options.waitSeconds > 0.0 ||
            options.quiet || options.ids)
            return "--station takes no --list, --device, --verify, --wait, --quiet or --ids (it verifies every unit)";

        // Zero is allowed for --parallel (no limit) and --count (no stop by count), but a station
        // needs at least one attempt per unit.
        if (options.parallel < 0 || options.attempts < 1 || options.count < 0)
            return "--parallel, --attempts and --count need a positive number";

        // The station checks its file once at the start, so it cannot run without one.
        if (! havePath)
            return "no firmware file given";

        return {};
    }

    // Reached only outside a station, where none of these options has a meaning.
    if (stationOption)
        return "--parallel, --attempts, --reflash, --serials, --log, --name, --count and --idle-exit go with --station "
               "only";

    // In list mode the file is optional. It and --ids are refused together because both would set
    // the ids; --wait, --quiet and --require-signature pass unchecked, and the last of these still
    // applies to the file check.
    if (options.list)
    {
        if (options.devicePath.isNotEmpty() || options.verify)
            return "--list takes no --device or --verify";

        if (havePath && options.ids)
            return "--list takes a firmware file or --ids, not both";

        return {};
    }

    // Outside --list, the ids always come from the file's header, so --ids has no use.
    if (options.ids)
        return "--ids goes with --list only";

    // Plain flashing needs a file: without one there would be nothing to write.
    if (! havePath)
        return "no firmware file given";

    return {};
}
} // namespace orv::tools::cli
