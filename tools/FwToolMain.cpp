// orv-fwtool: examines firmware files with the updater's own file check, and builds them.
#include <iostream>
#include <vector>

#include "toolkit/SafeFile.h"
#include "tools/CommandLine.h"
#include "tools/FirmwarePacker.h"
#include "tools/FirmwareSigning.h"
#include "tools/FirmwareReport.h"
#include "tools/OptionParser.h"
#include "update/FirmwareFile.h"
#if ORV_WITH_CABINET
#include "tools/cabinet/FirmwareCabinet.h"
#include "trust/Digest.h"
#endif

namespace
{
using namespace orv::tools;

// Exit codes shared by every command; each handler returns one of them straight from main, so the
// value printed in the usage text is the process status.
enum ExitCode
{
    exitOk = 0,
    // Also returned by sign when the file has no room for a signature, not only by info and cab
    // for a rejected file.
    exitNotFirmware = 1,
    exitUsage = 2,
    exitCannotRead = 3,
    exitCannotWrite = 4
};

// The full help text, printed by --help and pointed to by every usage error; its exit-code table
// has to stay in step with the ExitCode values above.
const char* const usage = "usage:\n"
                          "  orv-fwtool info FILE\n"
                          "  orv-fwtool pack --out FILE --payload FILE [--notes FILE] --vid HEX --pid HEX\n"
                          "                  --product TEXT --manufacturer TEXT --version TEXT [--version-query N]\n"
                          "                  [--extended [--delay SECONDS] [--no-digest] [--sign SECRETKEY]]\n"
                          "                  [--header-type N]\n"
                          "  orv-fwtool sign FILE --key SECRETKEY\n"
                          "  orv-fwtool keygen --secret-key FILE --public-key FILE [--signer NAME]\n"
                          "  orv-fwtool cab FILE --out CABINET [--date YYYY-MM-DD]\n"
                          "  orv-fwtool --help\n"
                          "\n"
                          "info  prints the header fields, the release notes with the section found for each\n"
                          "      interface language (en, zh-CN, zh-TW), the payload (offset, length, whole 540-byte\n"
                          "      blocks, bytes that would not be sent), the extension block, the signature (key id,\n"
                          "      whether the key is trusted and by which name, whether the signature matches) and\n"
                          "      the verdict of the updater's file check.\n"
                          "pack  writes a firmware file: the header (572 bytes, or 956 with --extended), the notes,\n"
                          "      the payload and, with --extended, the 256-byte extension block.\n"
                          "  --out FILE           the firmware file to write (replaced when it exists)\n"
                          "  --payload FILE       the firmware payload; only whole 540-byte blocks of it are sent;\n"
                          "                       the whole file must stay below 2 GiB\n"
                          "  --notes FILE         release notes, UTF-8, with optional sections per language:\n"
                          "                       [en]...[/en] [zh-CN]...[/zh-CN] [zh-TW]...[/zh-TW];\n"
                          "                       at most 65536 bytes (the updater shows no more)\n"
                          "  --vid HEX, --pid HEX USB vendor and product id of the target device (e.g. 9527 c157)\n"
                          "  --product TEXT       HID product string of the device: at most 255 characters, each\n"
                          "                       stored in one byte (U+0000 to U+00FF)\n"
                          "  --manufacturer TEXT  HID manufacturer string (the same limits)\n"
                          "  --version TEXT       firmware version shown to the user, at most 19 characters\n"
                          "  --version-query N    above 1: the updater asks the device for its version (default 0)\n"
                          "  --extended           an extended header and an extension block, which carries the\n"
                          "                       payload's SHA-256: the updater refuses the file if the payload\n"
                          "                       no longer matches it\n"
                          "  --no-digest          leave the SHA-256 out (a file as older packers wrote it)\n"
                          "  --delay SECONDS      completion delay in the extension block, whole seconds from 0 to\n"
                          "                       600 (default 0): the updater reports success this long after the\n"
                          "                       transfer, and waits no longer than 600 s whatever a file says\n"
                          "  --header-type N      the header's type byte, 0 to 255 (default 0, 2 with --extended)\n"
                          "  --sign SECRETKEY     sign the file with a minisign secret key (without a passphrase)\n"
                          "sign  signs a firmware file with an extended header in place (Ed25519, the signature in\n"
                          "      its extension block); the file is replaced whole or left as it was. A file with\n"
                          "      the basic header has no room for a signature and is refused.\n"
                          "  --key SECRETKEY      a minisign secret key without a passphrase (minisign -G -W or\n"
                          "                       orv-fwtool keygen)\n"
                          "keygen  makes a signing key pair in minisign's formats. The secret key file is written\n"
                          "      whole or not at all, readable by its owner only (0600); neither file is ever\n"
                          "      overwritten. Give the public key file to the administrators who are to trust it.\n"
                          "  --secret-key FILE    the secret key file to create\n"
                          "  --public-key FILE    the public key file to create\n"
                          "  --signer NAME        the public key's comment: the name the updater shows as the\n"
                          "                       signer (\"Signed by NAME.\"; default: the key id)\n"
                          "cab   writes the cabinet archive the Linux Vendor Firmware Service takes for the Linux\n"
                          "      firmware daemon (fwupd): the firmware file and its AppStream metainfo (the unit's\n"
                          "      GUID, name and maker from the file, the release with the file's version, its\n"
                          "      English notes and checksum). The file must pass the updater's check, signature\n"
                          "      policy included. Linux only.\n"
                          "  --out CABINET        the cabinet to write (replaced when it exists)\n"
                          "  --date YYYY-MM-DD    the release date (default: today, UTC)\n"
                          "\n"
                          "exit codes:\n"
                          "  0  done (info: the updater accepts the file)\n"
                          "  1  info, cab: the updater would not take the file as a firmware file (reason printed);\n"
                          "     sign: the file cannot hold a signature, or it changed while it was being signed\n"
                          "  2  usage: unknown command or option, missing or invalid value, text or input file\n"
                          "     too long\n"
                          "  3  an input file cannot be read (missing, a folder, not a regular file, unreadable,\n"
                          "     or a key file that is not a usable secret key)\n"
                          "  4  the output file cannot be written (nothing is left behind, an old file stays)\n";

// Prints the message with a pointer to --help and returns exitUsage, so a caller can write `return
// usageError (...)` in one step.
int usageError (const juce::String& message)
{
    std::cerr << "orv-fwtool: " << message << "\n(orv-fwtool --help shows the usage)\n";
    return exitUsage;
}

// Reports an unreadable input by kind and printable path, then returns exitCannotRead; the reason
// comes from the caller.
int cannotRead (const juce::File& file, const juce::String& what, const juce::String& reason)
{
    std::cerr << "orv-fwtool: cannot read " << what << " " << printable (file.getFullPathName()) << ": " << reason
              << "\n";
    return exitCannotRead;
}

// Exactly one argument that does not look like an option is taken; "info -x" and "info a b" are
// both usage errors, and an empty list gets its own message.
int info (const juce::StringArray& args)
{
    if (args.size() != 1 || args[0].startsWith ("-"))
        return usageError (args.isEmpty() ? "info needs a FILE" : "info takes one FILE and no options");

    const auto file = orv::firmware::fileAtPath (args[0]);
    const auto verdict = checkVerdict (file);

    // Keys the trust store skipped are reported on stderr before the verdict, even when the file
    // itself then turns out to be unreadable.
    for (const auto& skipped : verdict.skippedKeys)
        std::cerr << "orv-fwtool: key " << skipped << "\n";

    // Unreadable (exit 3) is kept apart from readable but refused (exit 1): a refused file still
    // gets its full description printed before the non-zero exit.
    if (! verdict.readable)
        return cannotRead (file, "firmware file", verdict.reason.isNotEmpty() ? verdict.reason : "cannot be read");

    std::cout << describeFirmwareFile (file, verdict);
    return verdict.accepted ? exitOk : exitNotFirmware;
}

// Loads an input file of at most maxBytes, checking its size before anything is read: a file
// the format cannot carry (or /dev/zero, which has no end) must not fill the memory first.
// Returns exitOk or the exit code of the message already printed.
int loadInput (const juce::String& path, const char* what, int64_t maxBytes, const juce::String& limit,
               juce::MemoryBlock& data)
{
    // The reason check comes first, so a missing file, a folder or a special file is refused as
    // unreadable before its size is asked for.
    const auto file = orv::firmware::fileAtPath (path);

    if (const auto reason = unreadableReason (file); reason.isNotEmpty())
        return cannotRead (file, what, reason);

    // Shared by both size checks, so a file too large on disk and one that grew while it was read
    // get the same usage error with the size found.
    const auto tooLarge = [&] (int64_t size)
    {
        return usageError ("the " + juce::String (what) + " " + printable (file.getFullPathName()) + " has "
                           + juce::String (size) + " bytes; " + limit);
    };

    // A negative limit is not guarded here: the callers pass limits derived from format constants,
    // and pack subtracts the notes from the 2 GiB ceiling before calling.
    if (file.getSize() > maxBytes)
        return tooLarge (file.getSize());

    // Opened only after the size check, so a file over the limit is never read at all.
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return cannotRead (file, what, "cannot be read");

    // One byte more than allowed shows a file that grew since its size was taken.
    data.reset();
    (void) in.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1);

    // A read that returns more than maxBytes can only come from a file that grew after getSize, or
    // from one with no end; both are refused like an oversized file.
    if ((int64_t) data.getSize() > maxBytes)
        return tooLarge ((int64_t) data.getSize());

    return exitOk;
}

// A key that cannot be loaded is reported as an unreadable input (exit 3), whatever loadSecretKey
// gives as the reason.
int readSecretKey (const juce::String& path, orv::signing::SecretKey& key)
{
    const auto file = orv::firmware::fileAtPath (path);
    juce::String error;

    if (! loadSecretKey (file, key, error))
        return cannotRead (file, "secret key", error);

    return exitOk;
}

/** Reads the options of a command that takes only text values into `values` (by name). */
bool namedValues (const juce::StringArray& args, const juce::StringArray& names, const char* command,
                  juce::StringPairArray& values, int& code)
{
    // One string slot per option name, bound by index; the parser fills a slot only when its
    // option appears on the command line.
    std::vector<juce::String> texts ((size_t) names.size());
    OptionParser options;

    for (int i = 0; i < names.size(); ++i)
        options.text (names[i], texts[(size_t) i]);

    // The parser's own message covers unknown options and missing values.
    if (! options.parse (args))
    {
        code = usageError (options.error());
        return false;
    }

    // Positional words are refused: these commands take their FILE, if any, before the options,
    // and the caller strips it off first.
    if (! options.arguments().isEmpty())
    {
        code = usageError (juce::String (command) + " takes options only, not \"" + options.arguments()[0] + "\"");
        return false;
    }

    // Only options actually given go into `values`, so containsKey means "given", even when the
    // value given is an empty string.
    for (int i = 0; i < names.size(); ++i)
        if (options.given (names[i]))
            values.set (names[i], texts[(size_t) i]);

    return true;
}

int writeImage (const juce::File& out, const juce::MemoryBlock& bytes)
{
    // A folder at the output path is refused with a message of its own before any write is
    // attempted.
    if (out.isDirectory())
    {
        std::cerr << "orv-fwtool: cannot write " << printable (out.getFullPathName()) << ": a folder\n";
        return exitCannotWrite;
    }

    // Whole or not at all: a full disk must not leave a cut-off firmware file that looks done.
    if (const auto written = juce::replaceFileAtomically (out, bytes.getData(), bytes.getSize()); written.failed())
    {
        std::cerr << "orv-fwtool: " << printable (written.getErrorMessage()) << "\n";
        return exitCannotWrite;
    }

    return exitOk;
}

// The FILE must come first; everything after it goes to the option parser, which knows only --key.
int sign (const juce::StringArray& args)
{
    if (args.isEmpty() || args[0].startsWith ("-"))
        return usageError ("sign needs a FILE first");

    juce::StringPairArray values;
    int code = exitOk;

    // The StringArray is built from a pointer and a count, so it holds args without its first
    // element, the FILE.
    if (! namedValues (juce::StringArray (args.begin() + 1, args.size() - 1), { "--key" }, "sign", values, code))
        return code;

    if (! values.containsKey ("--key"))
        return usageError ("sign needs --key SECRETKEY");

    orv::signing::SecretKey key;

    // The key is read before the firmware file is touched, so a bad key leaves the file as it was.
    if (const auto read = readSecretKey (values["--key"], key); read != exitOk)
        return read;

    const auto file = orv::firmware::fileAtPath (args[0]);
    const auto outcome = signFirmwareFile (file, key);

    // Each failure kind maps to its own exit code: unreadable input 3, a file that cannot hold a
    // signature or changed meanwhile 1, a failed write 4.
    switch (outcome.kind)
    {
    case SigningOutcome::signedInPlace:
        break;
    case SigningOutcome::cannotRead:
        return cannotRead (file, "firmware file", outcome.reason);
    case SigningOutcome::notSignable:
        std::cerr << "orv-fwtool: cannot sign " << printable (file.getFullPathName()) << ": " << outcome.reason << "\n";
        return exitNotFirmware;
    case SigningOutcome::cannotWrite:
        std::cerr << "orv-fwtool: " << printable (outcome.reason) << "\n";
        return exitCannotWrite;
    }

    // Only reached from the signedInPlace case; every other case returns.
    std::cout << "signed " << printable (file.getFullPathName()) << " with key "
              << orv::signing::keyIdText (key.id) << "\n";
    return exitOk;
}

int keygen (const juce::StringArray& args)
{
    juce::StringPairArray values;
    int code = exitOk;

    if (! namedValues (args, { "--secret-key", "--public-key", "--signer" }, "keygen", values, code))
        return code;

    // Both file options are required; --signer is optional and falls back to whatever
    // writeNewKeyPair does with an empty name.
    for (const auto* name : { "--secret-key", "--public-key" })
        if (! values.containsKey (name))
            return usageError (juce::String ("keygen needs ") + name);

    const auto secretFile = orv::firmware::fileAtPath (values["--secret-key"]);
    const auto publicFile = orv::firmware::fileAtPath (values["--public-key"]);

    // The two juce::File objects are compared by path, so the same name given twice is caught
    // before either file is created.
    if (secretFile == publicFile)
        return usageError ("the secret and the public key need two different files");

    // The name is the public key's first line: a line break would end it there and make the
    // key unreadable, and any control character would reach every terminal that shows it.
    if (const auto signer = values["--signer"]; printable (signer) != signer)
        return usageError ("--signer takes a name without control or invisible characters (and without \\), not " +
                           printable (signer));

    // Filled in by writeNewKeyPair, so the success line can show the new key's id.
    orv::signing::PublicKey publicKey;
    const auto written = writeNewKeyPair (secretFile, publicFile, values["--signer"], publicKey);

    if (written.failed())
    {
        std::cerr << "orv-fwtool: " << printable (written.getErrorMessage()) << "\n";
        return exitCannotWrite;
    }

    std::cout << "key " << orv::signing::keyIdText (publicKey.id) << ": secret key "
              << printable (secretFile.getFullPathName()) << " (keep it secret), public key "
              << printable (publicFile.getFullPathName()) << "\n";
    return exitOk;
}

// Order of checks: parse, required options, option combinations, the secret key, the delay range,
// the notes and then the payload; nothing is written until the image has been built and, with
// --sign, signed in memory.
int pack (const juce::StringArray& args)
{
    PackRequest request;
    juce::String outPath, payloadPath, notesPath, signKeyPath;
    bool noDigest = false;
    // -1 marks "not given"; the request keeps its own default header type unless --header-type
    // appears.
    int32_t headerType = -1;

    OptionParser options;
    options.text ("--out", outPath)
        .text ("--payload", payloadPath)
        .text ("--notes", notesPath)
        .hexId ("--vid", request.vendorId)
        .hexId ("--pid", request.productId)
        .text ("--product", request.product)
        .text ("--manufacturer", request.manufacturer)
        .text ("--version", request.version)
        .wholeNumber ("--version-query", request.versionQuery)
        .wholeNumber ("--delay", request.completionDelaySeconds)
        .wholeNumber ("--header-type", headerType)
        .text ("--sign", signKeyPath)
        .flag ("--extended", request.extended)
        .flag ("--no-digest", noDigest);

    if (! options.parse (args))
        return usageError (options.error());

    if (! options.arguments().isEmpty())
        return usageError ("pack takes options only, not \"" + options.arguments()[0] + "\"");

    // The digest setting is changed only when --no-digest is given; the check at 762 later refuses
    // it without --extended.
    if (noDigest)
        request.payloadDigest = false;

    if (options.given ("--header-type"))
    {
        // The value is parsed as a whole number, so a range check is needed before it is stored
        // into the header's single type byte.
        if (headerType < 0 || headerType > 255)
            return usageError ("--header-type needs a number from 0 to 255, not " + juce::String (headerType));

        request.headerType = headerType;
    }

    for (const auto* name : { "--out", "--payload", "--vid", "--pid", "--product", "--manufacturer", "--version" })
        if (! options.given (name))
            return usageError (juce::String ("pack needs ") + name);

    if (options.given ("--no-digest") && ! request.extended)
        return usageError ("--no-digest needs --extended: only the extension block holds a digest");

    if (options.given ("--sign") && ! request.extended)
        return usageError ("--sign needs --extended: a file with the basic header has no extension block to hold a"
                           " signature");

    orv::signing::SecretKey signingKey;

    // The key is loaded before the notes and payload, so an unusable key fails fast with exit 3
    // without reading large inputs.
    if (options.given ("--sign"))
        if (const auto code = readSecretKey (signKeyPath, signingKey); code != exitOk)
            return code;

    if (options.given ("--delay") && ! request.extended)
        return usageError ("--delay needs --extended: only the extension block holds a completion delay");

    constexpr auto longestDelay = orv::firmware::maxCompletionDelaySeconds;

    // Checked even without --delay; the parsed default then has to lie inside 0 to longestDelay as
    // well.
    if (request.completionDelaySeconds < 0 || request.completionDelaySeconds > longestDelay)
        return usageError ("--delay needs whole seconds from 0 to " + juce::String (longestDelay)
                           + " (the updater waits no longer), not " + juce::String (request.completionDelaySeconds));

    if (notesPath.isNotEmpty())
    {
        const auto code = loadInput (notesPath, "notes", orv::firmware::maxNotesBytes,
                                     "the updater reads at most " + juce::String (orv::firmware::maxNotesBytes),
                                     request.notes);

        if (code != exitOk)
            return code;
    }

    // Header, notes and payload (and the extension block after it) must lie below 2 GiB, where
    // the header's offsets end.
    const auto headerSize = request.extended ? orv::firmware::extendedHeaderSize : orv::firmware::basicHeaderSize;
    // The space left below the 2 GiB offset ceiling: with a 572-byte header and 1000 bytes of
    // notes, 2147483647 - 572 - 1000 = 2147482075 bytes of payload at most.
    const auto largestPayload = ((int64_t) 1 << 31) - 1 - headerSize - (int64_t) request.notes.getSize();

    const auto payloadLoaded = loadInput (payloadPath, "payload", largestPayload,
                                          "a firmware file with these notes holds at most "
                                              + juce::String (largestPayload) + " (its offsets stay below 2 GiB)",
                                          request.payload);

    if (payloadLoaded != exitOk)
        return payloadLoaded;

    // Validation of the text fields against the format's limits (string lengths, one byte per
    // character) is done by packFirmware; its error counts as a usage error.
    auto result = packFirmware (request);

    if (! result.ok())
        return usageError (result.error);

    // Signing works on the packed bytes in memory, so the output file is written once, already
    // signed.
    if (options.given ("--sign"))
        if (const auto error = signFirmwareImage (result.bytes, signingKey); error.isNotEmpty())
            return usageError (error);

    // Only a warning: the tail bytes are still packed. With 540-byte blocks, a 1100-byte payload
    // leaves 1100 % 540 = 20 bytes unsent.
    const auto tail = request.payload.getSize() % (size_t) orv::firmware::blockSize;

    if (tail != 0)
        std::cerr << "orv-fwtool: warning: the payload (" << (juce::int64) request.payload.getSize()
                  << " bytes) is not a whole number of " << orv::firmware::blockSize
                  << "-byte blocks: its last " << (juce::int64) tail << " bytes would not be sent\n";

    const auto out = orv::firmware::fileAtPath (outPath);

    if (const auto written = writeImage (out, result.bytes); written != exitOk)
        return written;

    std::cout << "wrote " << printable (out.getFullPathName()) << ": " << (juce::int64) result.bytes.getSize()
              << " bytes, "
              << (juce::int64) orv::firmware::wholeBlocks ((uint32_t) request.payload.getSize())
              << " whole blocks of payload\n";
    return exitOk;
}

// Reads the firmware file once, checks it with the updater's own check and the system trust,
// builds the metainfo from its header and notes, and writes the cabinet whole or not at all.
int cab (const juce::StringArray& args)
{
    if (args.isEmpty() || args[0].startsWith ("-"))
        return usageError ("cab needs a FILE first");

    juce::StringPairArray values;
    int code = exitOk;

    if (! namedValues (juce::StringArray (args.begin() + 1, args.size() - 1), { "--out", "--date" }, "cab", values,
                       code))
        return code;

    if (! values.containsKey ("--out"))
        return usageError ("cab needs --out CABINET");

    // The default date is taken from the clock; only a date given with --date is checked against
    // the pattern.
    auto date = values.containsKey ("--date") ? values["--date"] : juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    const auto isDate = [] (const juce::String& text)
    {
        // Ten characters of digits and dashes, with dashes at index 4 and 7 and eight digits, so
        // exactly two dashes; "2024-1-015" fails the dash positions.
        return text.length() == 10 && text.containsOnly ("0123456789-") && text[4] == '-' && text[7] == '-' &&
               text.removeCharacters ("-").length() == 8;
    };

    if (values.containsKey ("--date") && ! isDate (date))
        return usageError ("--date needs YYYY-MM-DD, not " + printable (date));

#if ORV_WITH_CABINET
    namespace fw = orv::firmware;
    // The bytes that are checked are the bytes that go into the cabinet: the file is read once.
    juce::MemoryBlock bytes;

    // The 0x7fffffff limit is 2 GiB minus one byte, in line with the cabinet message.
    if (const auto loaded =
            loadInput (args[0], "firmware file", (int64_t) 0x7fffffff, "a cabinet holds less than 2 GiB", bytes);
        loaded != exitOk)
        return loaded;

    const auto file = fw::fileAtPath (args[0]);
    const auto trust = fw::systemTrust();

    for (const auto& skipped : trust.skippedKeys)
        std::cerr << "orv-fwtool: key " << skipped << "\n";

    // The stream reads `bytes` in place (no internal copy), so the check sees exactly the bytes
    // that go into the cabinet; `bytes` outlives the stream.
    juce::MemoryInputStream stream (bytes, false);
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    // Checked with the "en" interface language, matching the English notes section taken at 894.
    const auto check = fw::checkFirmwareStream (stream, "en", header, extension, trust);

    if (! check.accepted)
    {
        std::cerr << "orv-fwtool: " << printable (file.getFullPathName())
                  << ": not a firmware file: " << printable (check.rejection) << "\n";
        return exitNotFirmware;
    }

    orv::cabinet::Release release;
    release.vendorId = fw::vendorId (header.bytes);
    release.productId = fw::productId (header.bytes);
    release.product = fw::productName (header.bytes);
    release.manufacturer = fw::manufacturerName (header.bytes);
    release.version = fw::versionText (header.bytes);
    release.notes = fw::notesSectionFor (fw::decodeUtf8 (check.read.notes.data(), check.read.notes.size()), "en");
    // The checksum is over the whole firmware file as it goes into the cabinet, header and notes
    // included, not just the payload.
    const auto digest = orv::signing::sha256 (bytes.getData(), bytes.getSize());
    // A zero group size gives one unbroken hex string, with no spaces between bytes.
    release.sha256 = juce::String::toHexString (digest.data(), (int) digest.size(), 0);
    release.date = date;

    juce::MemoryBlock cabinet;
    juce::String error;

    // A failure to build the archive counts as an output failure (exit 4): nothing has been
    // written at that point.
    if (! orv::cabinet::buildCabinet (bytes, orv::cabinet::metainfo (release), cabinet, error))
    {
        std::cerr << "orv-fwtool: the cabinet cannot be made: " << printable (error) << "\n";
        return exitCannotWrite;
    }

    const auto out = fw::fileAtPath (values["--out"]);

    if (const auto written = writeImage (out, cabinet); written != exitOk)
        return written;

    std::cout << "wrote " << printable (out.getFullPathName()) << ": " << (juce::int64) cabinet.getSize()
              << " bytes, firmware " << printable (release.version) << " for "
              << orv::cabinet::instanceId (release.vendorId, release.productId) << " ("
              << orv::cabinet::guidFromInstanceId (orv::cabinet::instanceId (release.vendorId, release.productId))
              << ")\n";
    return exitOk;
#else
    return usageError ("cab is available in the Linux build only");
#endif
}
} // namespace

// Converts argv to UTF-8 strings, handles help, then hands everything after the command word to
// that command's handler.
int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    const auto asksForHelp = [] (const juce::String& arg) { return arg == "--help" || arg == "-h" || arg == "help"; };

    // Help is shown for a help word first, or as the second of exactly two arguments ("pack
    // --help"); a help word after further options goes to the command's parser instead. With no
    // arguments, args[0] is an empty string and falls through to 940.
    if (asksForHelp (args[0]) || (args.size() == 2 && asksForHelp (args[1])))
    {
        std::cout << "orv-fwtool: examines and builds firmware files of the Orv Device Updater\n\n" << usage;
        return exitOk;
    }

    if (args.isEmpty())
        return usageError ("no command given");

    // The command word is removed, so each handler sees only its own arguments, with its FILE, if
    // any, at index 0.
    const auto command = args[0];
    args.remove (0);

    if (command == "info")
        return info (args);

    if (command == "pack")
        return pack (args);

    if (command == "sign")
        return sign (args);

    if (command == "keygen")
        return keygen (args);

    if (command == "cab")
        return cab (args);

    // The command is echoed unfiltered here, unlike the paths elsewhere, which go through
    // printable.
    return usageError ("unknown command " + command);
}
