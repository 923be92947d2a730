// orv-fwtool: examines firmware files with the updater's own file check, and builds them.
#include <iostream>

#include "tools/CommandLine.h"
#include "tools/FirmwarePacker.h"
#include "tools/FirmwareReport.h"
#include "update/FirmwareFile.h"

namespace
{
using namespace orv::tools;

enum ExitCode
{
    exitOk = 0,
    exitNotFirmware = 1,
    exitUsage = 2,
    exitCannotRead = 3,
    exitCannotWrite = 4
};

const char* const usage =
    "usage:\n"
    "  orv-fwtool info FILE\n"
    "  orv-fwtool pack --out FILE --payload FILE [--notes FILE] --vid HEX --pid HEX\n"
    "                  --product TEXT --manufacturer TEXT --version TEXT [--version-query N]\n"
    "                  [--extended [--delay SECONDS]] [--header-type N]\n"
    "  orv-fwtool --help\n"
    "\n"
    "info  prints the header fields, the release notes with the section found for each\n"
    "      interface language (en, zh-CN, zh-TW), the payload (offset, length, whole 540-byte\n"
    "      blocks, bytes that would not be sent), the extension block, and the verdict of the\n"
    "      updater's file check.\n"
    "pack  writes a firmware file: the header (572 bytes, or 956 with --extended), the notes,\n"
    "      the payload and, with --extended, the 256-byte extension block.\n"
    "  --out FILE           the firmware file to write (replaced when it exists)\n"
    "  --payload FILE       the firmware payload; only whole 540-byte blocks of it are sent\n"
    "  --notes FILE         release notes, UTF-8, with optional sections per language:\n"
    "                       [en]...[/en] [zh-CN]...[/zh-CN] [zh-TW]...[/zh-TW]\n"
    "  --vid HEX, --pid HEX USB vendor and product id of the target device (e.g. 9527 c157)\n"
    "  --product TEXT       HID product string of the device: at most 255 characters, each\n"
    "                       stored in one byte (U+0000 to U+00FF)\n"
    "  --manufacturer TEXT  HID manufacturer string (the same limits)\n"
    "  --version TEXT       firmware version shown to the user, at most 19 characters\n"
    "  --version-query N    above 1: the updater asks the device for its version (default 0)\n"
    "  --extended           an extended header and an extension block\n"
    "  --delay SECONDS      completion delay in the extension block, whole seconds (default 0):\n"
    "                       the updater reports success this long after the transfer\n"
    "  --header-type N      the header's type byte, 0 to 255 (default 0, 2 with --extended)\n"
    "\n"
    "exit codes:\n"
    "  0  done (info: the updater accepts the file)\n"
    "  1  info: the updater would not take the file as a firmware file (reason printed)\n"
    "  2  usage: unknown command or option, missing or invalid value, text too long\n"
    "  3  an input file cannot be read (missing, a folder, unreadable)\n"
    "  4  the output file cannot be written\n";

int usageError (const juce::String& message)
{
    std::cerr << "orv-fwtool: " << message << "\n(orv-fwtool --help shows the usage)\n";
    return exitUsage;
}

int cannotRead (const juce::File& file, const juce::String& what)
{
    std::cerr << "orv-fwtool: cannot read " << what << " " << file.getFullPathName() << ": "
              << (! file.exists() ? "not found" : file.isDirectory() ? "a folder" : "cannot be read") << "\n";
    return exitCannotRead;
}

int info (const juce::StringArray& args)
{
    if (args.size() != 1 || args[0].startsWith ("-"))
        return usageError (args.isEmpty() ? "info needs a FILE" : "info takes one FILE and no options");

    const auto file = orv::firmware::fileAtPath (args[0]);
    const auto verdict = checkVerdict (file);

    if (! verdict.readable)
        return cannotRead (file, "firmware file");

    std::cout << describeFirmwareFile (file, verdict);
    return verdict.accepted ? exitOk : exitNotFirmware;
}

bool loadInput (const juce::String& path, juce::MemoryBlock& data)
{
    const auto file = orv::firmware::fileAtPath (path);
    return file.existsAsFile() && file.loadFileAsData (data);
}

int pack (const juce::StringArray& args)
{
    static const juce::StringArray valued { "--out",     "--payload",       "--notes", "--vid",
                                            "--pid",     "--product",       "--manufacturer",
                                            "--version", "--version-query", "--delay", "--header-type" };
    PackRequest request;
    juce::String outPath, payloadPath, notesPath;
    juce::StringArray given;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];

        if (option == "--extended")
        {
            request.extended = true;
            continue;
        }

        if (! valued.contains (option))
            return usageError ("unknown option for pack: " + option);

        if (i + 1 >= args.size())
            return usageError (option + " needs a value");

        const auto& value = args[++i];
        given.addIfNotAlreadyThere (option);

        if (option == "--out")
        {
            outPath = value;
        }
        else if (option == "--payload")
        {
            payloadPath = value;
        }
        else if (option == "--notes")
        {
            notesPath = value;
        }
        else if (option == "--product")
        {
            request.product = value;
        }
        else if (option == "--manufacturer")
        {
            request.manufacturer = value;
        }
        else if (option == "--version")
        {
            request.version = value;
        }
        else if (option == "--vid" || option == "--pid")
        {
            const auto id = parseHexId (value);

            if (! id)
                return usageError (option + " needs a 16-bit hex id (such as 9527), not \"" + value + "\"");

            (option == "--vid" ? request.vendorId : request.productId) = *id;
        }
        else
        {
            const auto number = parseInt32 (value);

            if (! number)
                return usageError (option + " needs a whole number, not \"" + value + "\"");

            if (option == "--version-query")
            {
                request.versionQuery = *number;
            }
            else if (option == "--delay")
            {
                request.completionDelaySeconds = *number;
            }
            else
            {
                if (*number < 0 || *number > 255)
                    return usageError ("--header-type needs a number from 0 to 255, not " + value);

                request.headerType = *number;
            }
        }
    }

    for (const auto* name : { "--out", "--payload", "--vid", "--pid", "--product", "--manufacturer", "--version" })
        if (! given.contains (name))
            return usageError (juce::String ("pack needs ") + name);

    if (given.contains ("--delay") && ! request.extended)
        return usageError ("--delay needs --extended: only the extension block holds a completion delay");

    if (! loadInput (payloadPath, request.payload))
        return cannotRead (orv::firmware::fileAtPath (payloadPath), "payload");

    if (notesPath.isNotEmpty() && ! loadInput (notesPath, request.notes))
        return cannotRead (orv::firmware::fileAtPath (notesPath), "notes");

    const auto result = packFirmware (request);

    if (! result.ok())
        return usageError (result.error);

    const auto tail = request.payload.getSize() % (size_t) orv::firmware::blockSize;

    if (tail != 0)
        std::cerr << "orv-fwtool: warning: the payload (" << (juce::int64) request.payload.getSize()
                  << " bytes) is not a whole number of 540-byte blocks: its last " << (juce::int64) tail
                  << " bytes would not be sent\n";

    const auto out = orv::firmware::fileAtPath (outPath);

    if (out.isDirectory() || ! out.replaceWithData (result.bytes.getData(), result.bytes.getSize()))
    {
        std::cerr << "orv-fwtool: cannot write " << out.getFullPathName() << "\n";
        return exitCannotWrite;
    }

    std::cout << "wrote " << out.getFullPathName() << ": " << (juce::int64) result.bytes.getSize() << " bytes, "
              << (juce::int64) orv::firmware::wholeBlocks ((uint32_t) request.payload.getSize())
              << " whole blocks of payload\n";
    return exitOk;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    const auto asksForHelp = [] (const juce::String& arg) { return arg == "--help" || arg == "-h" || arg == "help"; };

    if (asksForHelp (args[0]) || (args.size() == 2 && asksForHelp (args[1])))
    {
        std::cout << "orv-fwtool: examines and builds firmware files of the Orv Device Updater\n\n" << usage;
        return exitOk;
    }

    if (args.isEmpty())
        return usageError ("no command given");

    const auto command = args[0];
    args.remove (0);

    if (command == "info")
        return info (args);

    if (command == "pack")
        return pack (args);

    return usageError ("unknown command " + command);
}
