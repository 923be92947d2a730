#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <limits>
#include <string>

#include "tests/update/FirmwareImage.h"
#include "tools/FirmwarePacker.h"
#include "tools/FirmwareReport.h"
#include "update/FirmwareFile.h"

namespace fw = orv::firmware;
using orv::tools::packFirmware;
using orv::tools::PackRequest;

namespace
{
PackRequest deviceRequest()
{
    PackRequest request;
    request.vendorId = 0x9527;
    request.productId = 0xC157;
    request.product = "FX Pedal DFU";
    request.manufacturer = "Orv";
    request.version = "2.0.1";
    request.versionQuery = 3;
    return request;
}

juce::MemoryBlock bytesOf (const std::vector<uint8_t>& data)
{
    return juce::MemoryBlock (data.data(), data.size());
}
} // namespace

// What the packer writes is what the updater's own file check reads back, for each form of
// the header, including how the extension block replaces or resets the delay.
TEST (FirmwarePacker, UpdaterReadsBackEveryField)
{
    struct Case
    {
        const char* what;
        bool extended;
        int headerType;
        int32_t delay;
        uint8_t expectedType;
        int expectedHeaderSize;
        int32_t expectedDelay;   // the check starts from a block that holds 77
    };
    const Case cases[] = {
        { "basic header resets the delay", false, -1, 0, 0, 572, 0 },
        { "extended header loads the delay", true, -1, 5, 2, 956, 5 },
        { "negative delay is kept as written", true, -1, -3, 2, 956, -3 },
        { "other header type resets the delay", true, 1, 5, 1, 956, 0 },
    };

    const juce::String fix = juce::CharPointer_UTF8 ("\xe4\xbf\xae\xe6\xad\xa3");
    const auto notes = "Intro [en]Fixes the knob.[/en][zh-CN]" + fix + "[/zh-CN]";
    const auto payload = orv::test::patternedPayload (2 * 540 + 100);
    orv::test::TempFiles files;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto request = deviceRequest();
        request.extended = c.extended;
        request.headerType = c.headerType;
        request.completionDelaySeconds = c.delay;
        request.notes.append (notes.toRawUTF8(), notes.getNumBytesAsUTF8());
        request.payload = bytesOf (payload);

        const auto packed = packFirmware (request);
        ASSERT_TRUE (packed.ok()) << packed.error;
        const auto* bytes = static_cast<const uint8_t*> (packed.bytes.getData());
        const auto file = files.write (std::vector<uint8_t> (bytes, bytes + packed.bytes.getSize()));

        fw::HeaderBuffer header;
        fw::ExtensionBlock extension;
        extension.bytes[0] = 77;
        const auto check = fw::checkFirmwareFile (file.getFullPathName(), "zh-CN", header, extension);

        ASSERT_TRUE (check.accepted);
        EXPECT_EQ (fw::headerType (header.bytes), c.expectedType);
        EXPECT_EQ (fw::vendorId (header.bytes), 0x9527);
        EXPECT_EQ (fw::productId (header.bytes), 0xC157);
        EXPECT_EQ (fw::productName (header.bytes), "FX Pedal DFU");
        EXPECT_EQ (fw::manufacturerName (header.bytes), "Orv");
        EXPECT_EQ (fw::versionText (header.bytes), "2.0.1");
        EXPECT_EQ (fw::deviceVersionQuery (header.bytes), 3);
        EXPECT_TRUE (check.infoText.startsWith ("Not signed.\n") && check.infoText.endsWith ("\n\n" + fix))
            << check.infoText;
        EXPECT_EQ (fw::completionDelaySeconds (extension.bytes), c.expectedDelay);

        // The payload region holds the payload byte for byte, with its exact length.
        ASSERT_EQ (fw::payloadLength (header.bytes), payload.size());
        ASSERT_LE ((size_t) fw::payloadOffset (header.bytes) + payload.size(), packed.bytes.getSize());
        EXPECT_EQ (std::memcmp (bytes + fw::payloadOffset (header.bytes), payload.data(), payload.size()), 0);

        const auto expectedSize = (size_t) c.expectedHeaderSize + (size_t) notes.getNumBytesAsUTF8() + payload.size()
                                  + (c.extended ? 256u : 0u);
        EXPECT_EQ (packed.bytes.getSize(), expectedSize);
    }
}

// Text fields hold one byte per character and keep their last byte zero: what fits is read
// back exactly, what does not is refused with no file.
TEST (FirmwarePacker, TextFieldsTakeWhatTheReaderGivesBack)
{
    enum Field
    {
        product,
        manufacturer,
        version
    };
    struct Case
    {
        const char* what;
        Field field;
        juce::String text;
        const char* errorMentions;   // nullptr: packs and reads back
    };
    const Case cases[] = {
        { "255-character product", product, juce::String::repeatedString ("p", 255), nullptr },
        { "256-character product", product, juce::String::repeatedString ("p", 256), "product name" },
        { "256-character manufacturer", manufacturer, juce::String::repeatedString ("m", 256), "manufacturer" },
        { "19-character version", version, "1.2.3-rc.1+build.77", nullptr },
        { "20-character version", version, "1.2.3-rc.1+build.777", "version" },
        { "Latin-1 product", product, juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xc2\xb5" "FX"), nullptr },
        { "product beyond U+00FF", product, juce::CharPointer_UTF8 ("FX \xe4\xb8\xad"), "U+4E2D" },
    };

    const auto fieldOf = [] (PackRequest& request, Field field) -> juce::String&
    { return field == product ? request.product : field == manufacturer ? request.manufacturer : request.version; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto request = deviceRequest();
        fieldOf (request, c.field) = c.text;
        const auto packed = packFirmware (request);

        if (c.errorMentions != nullptr)
        {
            EXPECT_FALSE (packed.ok());
            EXPECT_TRUE (packed.error.contains (c.errorMentions)) << packed.error;
            EXPECT_EQ (packed.bytes.getSize(), 0u);
            continue;
        }

        ASSERT_TRUE (packed.ok()) << packed.error;
        const auto* header = static_cast<const uint8_t*> (packed.bytes.getData());
        const auto readBack = c.field == product        ? fw::productName (header)
                              : c.field == manufacturer ? fw::manufacturerName (header)
                                                        : fw::versionText (header);
        EXPECT_EQ (readBack, c.text);
    }

    // One byte per character: 'é' is the single byte 0xE9, not its two UTF-8 bytes.
    auto request = deviceRequest();
    request.product = juce::CharPointer_UTF8 ("Caf\xc3\xa9");
    const auto packed = packFirmware (request);
    ASSERT_TRUE (packed.ok());
    EXPECT_EQ (static_cast<const uint8_t*> (packed.bytes.getData())[20 + 3], 0xE9);
    EXPECT_EQ (static_cast<const uint8_t*> (packed.bytes.getData())[20 + 4], 0x00);
}

// What the report prints of a text from a file: characters a terminal acts on, and invisible
// ones that reorder or hide text, become escapes that cannot be confused with the text itself.
TEST (FirmwareReport, TextsFromTheFileArePrintedWithEscapes)
{
    const struct
    {
        const char* what;
        const char* text;    // UTF-8
        const char* printed; // UTF-8
    } cases[] = {
        { "plain text", "FX Pedal DFU 2.0", "FX Pedal DFU 2.0" },
        { "Latin-1 and CJK", "Caf\xc3\xa9 \xe4\xbf\xae\xe6\xad\xa3", "Caf\xc3\xa9 \xe4\xbf\xae\xe6\xad\xa3" },
        { "clear screen", "\x1b[2J", "\\x1b[2J" },
        { "window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07" },
        { "line breaks and tab", "a\r\n\tb", "a\\x0d\\x0a\\x09b" },
        { "DEL and C1 controls", "\x7f \xc2\x80 \xc2\x9b \xc2\x9f \xc2\xa0", "\\x7f \\x80 \\x9b \\x9f \xc2\xa0" },
        { "right-to-left override",
          "abc\xe2\x80\xae"
          "def",
          "abc\\u202edef" },
        { "zero width space, isolate, BOM", "\xe2\x80\x8b\xe2\x81\xa6\xef\xbb\xbf", "\\u200b\\u2066\\ufeff" },
        { "a backslash cannot forge an escape", "\\x1b", "\\\\x1b" },
        { "replacement character stays", "\xef\xbf\xbd", "\xef\xbf\xbd" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (orv::tools::printable (juce::String::fromUTF8 (c.text)), juce::String::fromUTF8 (c.printed))
            << c.what;

    // A path is printed as the path to type again: its backslashes stay single, its control
    // characters do not reach the terminal.
    EXPECT_EQ (orv::printablePath ("\\\\?\\hid#vid_9527&pid_c157#{4d1e}"), "\\\\?\\hid#vid_9527&pid_c157#{4d1e}");
    EXPECT_EQ (orv::printablePath ("C:\\keys\\a\x1b[8m.pub"), "C:\\keys\\a\\x1b[8m.pub");
}

// The report shows the bytes its verdict judged: a file replaced between the check and the
// report is not read again, so no field can come from a version the check did not see. A file
// refused by its header had its extension block read, but not its notes or payload.
TEST (FirmwareReport, EveryFieldIsFromTheReadingTheVerdictJudged)
{
    orv::test::TempFiles files;

    const auto pack = [] (const char* version, const char* notes, int32_t delay, uint8_t fill, uint16_t vendor)
    {
        auto request = deviceRequest();
        request.vendorId = vendor;
        request.version = version;
        request.extended = true;
        request.completionDelaySeconds = delay;
        request.notes.append (notes, std::strlen (notes));
        request.payload = bytesOf (std::vector<uint8_t> (5400, fill));
        const auto packed = packFirmware (request);
        const auto* bytes = static_cast<const uint8_t*> (packed.bytes.getData());
        return std::vector<uint8_t> (bytes, bytes + packed.bytes.getSize());
    };

    const auto first = pack ("1.0", "[en]first notes[/en]", 4, 0x11, 0x9527);
    const auto file = files.write (first);
    const auto verdict = orv::tools::checkVerdict (file);
    ASSERT_TRUE (verdict.accepted) << verdict.reason;

    // Another version of the same size takes its place, its payload digest its own.
    const auto second = pack ("2.0", "[en]other notes[/en]", 9, 0x22, 0x9527);
    ASSERT_EQ (second.size(), first.size());
    ASSERT_TRUE (file.replaceWithData (second.data(), second.size()));

    const auto report = orv::tools::describeFirmwareFile (file, verdict);
    EXPECT_TRUE (report.contains ("\"1.0\"")) << report;
    EXPECT_TRUE (report.contains ("first notes")) << report;
    EXPECT_TRUE (report.contains ("4 s (success")) << report;
    EXPECT_TRUE (report.contains ("(matches the payload)")) << report;
    EXPECT_FALSE (report.contains ("2.0") || report.contains ("other notes") || report.contains ("9 s")) << report;

    // Vendor id 0 names no device: refused by the header, before its notes or payload are read.
    const auto refused = files.write (pack ("3.0", "[en]never read[/en]", 6, 0x33, 0));
    const auto refusedVerdict = orv::tools::checkVerdict (refused);
    ASSERT_FALSE (refusedVerdict.accepted);
    const auto refusedReport = orv::tools::describeFirmwareFile (refused, refusedVerdict);
    EXPECT_TRUE (refusedReport.contains ("not read: the check refused the file before reaching them")) << refusedReport;
    EXPECT_FALSE (refusedReport.contains ("never read")) << refusedReport;
    EXPECT_TRUE (refusedReport.contains ("6 s (success")) << refusedReport;
    EXPECT_TRUE (refusedReport.contains ("(not compared: the check refused the file before reading the payload)"))
        << refusedReport;
    EXPECT_TRUE (refusedReport.contains ("Verdict: not a firmware file: vendor id")) << refusedReport;
}

// The report of notes made of line breaks takes time in proportion to their length. Building
// it line by line copied the whole text again for every line: 64 KiB of line breaks in three
// sections took 8 s, and four times the lines took sixteen times as long.
TEST (FirmwareReport, NotesOfManyLinesAreDescribedInTimeProportionalToTheirLength)
{
    orv::test::TempFiles files;

    const auto cpuSecondsFor = [&] (size_t lines)
    {
        const std::string section (lines / 3, '\n');
        const auto notes = "[en]" + section + "[/en][zh-CN]" + section + "[/zh-CN][zh-TW]" + section + "[/zh-TW]";
        auto request = deviceRequest();
        request.notes.append (notes.data(), notes.size());
        request.payload = bytesOf (orv::test::patternedPayload (540));
        const auto packed = packFirmware (request);
        const auto* bytes = static_cast<const uint8_t*> (packed.bytes.getData());
        const auto file = files.write (std::vector<uint8_t> (bytes, bytes + packed.bytes.getSize()));
        const auto verdict = orv::tools::checkVerdict (file);

        auto fastest = std::numeric_limits<double>::max();

        for (int run = 0; run < 2; ++run)
        {
            const auto start = std::clock();
            const auto report = orv::tools::describeFirmwareFile (file, verdict);
            fastest = std::min (fastest, (double) (std::clock() - start) / CLOCKS_PER_SEC);

            // Each line appears in the whole text and in its section.
            EXPECT_GE (report.length(), (int) (2 * 5 * lines));
        }

        return fastest;
    };

    const auto quarter = cpuSecondsFor (16000);
    const auto whole = cpuSecondsFor (64000);
    RecordProperty ("quarter_ms", (int) (quarter * 1000));
    RecordProperty ("whole_ms", (int) (whole * 1000));

    // In proportion: about four times as long (less, with the fixed costs).
    EXPECT_LT (whole, 8 * quarter + 0.05) << "16000 lines: " << quarter << " s, 64000 lines: " << whole << " s";
}
