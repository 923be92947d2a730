// The sample firmware maker must write files the updater's own file check accepts, with the
// fields it was asked for.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "tests/sim/DeviceModel.h"
#include "update/FirmwareFile.h"
#include "update/PayloadDigest.h"

namespace
{
namespace fw = orv::firmware;

// What one run of the tool left behind: its success, its printed key=value pairs and the file's
// bytes.
struct Generated
{
    // True only if the process exited with 0 within 30 seconds.
    bool written = false;
    juce::StringPairArray printed;
    juce::MemoryBlock bytes;
};

// Runs the built tool with the file as OUTPUT and the options after it, as its parser requires.
Generated generate (const juce::File& file, const juce::StringArray& options)
{
    juce::StringArray args { ORV_SAMPLE_FIRMWARE, file.getFullPathName() };
    args.addArray (options);
    Generated g;
    juce::ChildProcess process;
    // A tool that cannot start leaves written false and both printed and bytes empty.
    if (! process.start (args))
        return g;
    const auto output = process.readAllProcessOutput();
    g.written = process.waitForProcessToFinish (30000) && process.getExitCode() == 0;
    // Each line is split at its first '=', so a value may itself contain '='.
    for (const auto& line : juce::StringArray::fromLines (output))
        g.printed.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    // Loaded even after a failed run; the bytes are then whatever the file holds.
    file.loadFileAsData (g.bytes);
    return g;
}

TEST (SampleFirmware, ExtendedHeaderCarriesDeviceVersionDelayNotesAndWholeBlocks)
{
    juce::TemporaryFile temp (".bin");
    const auto g = generate (temp.getFile(), { "--version", "2.3.4", "--delay", "3", "--blocks", "4",
                                               "--manufacturer", "Maker", "--product", "Box" });
    ASSERT_TRUE (g.written);

    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    // Checking with the zh-CN language makes infoText carry that section of the default notes.
    const auto check = fw::checkFirmwareFile (temp.getFile().getFullPathName(), "zh-CN", header, extension);
    ASSERT_TRUE (check.accepted);
    const auto* h = header.bytes;
    EXPECT_EQ (fw::headerType (h), 2);
    EXPECT_EQ (fw::vendorId (h), 0x9527);
    EXPECT_EQ (fw::productId (h), 0xC157);
    EXPECT_EQ (fw::manufacturerName (h), "Maker");
    EXPECT_EQ (fw::productName (h), "Box");
    EXPECT_EQ (fw::versionText (h), "2.3.4");
    // The default version query is 2; any value above 1 means the updater asks the device.
    EXPECT_GT (fw::deviceVersionQuery (h), 1);
    EXPECT_EQ (fw::payloadLength (h), 4u * 540u);
    EXPECT_EQ (fw::completionDelaySeconds (extension.bytes), 3);
    // Written by the project's packer, which stores the payload's digest.
    EXPECT_TRUE (fw::hasPayloadDigest (extension.bytes));
    // Text from the default notes' zh-CN section must appear, with the language tags stripped.
    EXPECT_TRUE (check.infoText.contains (juce::CharPointer_UTF8 ("\xe6\x94\xb9\xe8\xbf\x9b"))) << check.infoText;
    EXPECT_FALSE (check.infoText.contains ("[en]"));

    // What the maker announces is what the device will receive.
    const auto* bytes = static_cast<const uint8_t*> (g.bytes.getData());
    const orv::sim::Bytes payload (bytes + fw::payloadOffset (h), bytes + fw::payloadOffset (h) + 4 * 540);
    // 4 × 540 = 2160 bytes in 36 reports, which is 60 data bytes per report.
    EXPECT_EQ (g.printed["firmware_reports"], "36");
    EXPECT_EQ (g.printed["firmware_digest"], juce::String (orv::sim::DeviceModel::digestOf (payload)));
}

TEST (SampleFirmware, BasicHeaderAndAPayloadWithAPartialBlock)
{
    juce::TemporaryFile temp (".bin");
    const auto g = generate (temp.getFile(), { "--header-type", "0", "--payload-bytes", "1000" });
    ASSERT_TRUE (g.written);

    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    // Preset to a nonzero value so that the zero delay expected below has to come from the check
    // of a basic file.
    extension.bytes[0] = 9;
    ASSERT_TRUE (fw::checkFirmwareFile (temp.getFile().getFullPathName(), "en", header, extension).accepted);
    EXPECT_EQ (fw::headerType (header.bytes), 0);
    EXPECT_EQ (fw::payloadLength (header.bytes), 1000u);
    EXPECT_EQ (fw::completionDelaySeconds (extension.bytes), 0);
    // The file is a 572-byte header, then the notes, then the payload.
    EXPECT_EQ (g.bytes.getSize(), 572u + fw::notesLength (header.bytes) + 1000u);
    // 1000 bytes hold one whole 540-byte block; the remaining 460 are never sent.
    EXPECT_EQ (g.printed["firmware_bytes"], "540");
}
} // namespace
