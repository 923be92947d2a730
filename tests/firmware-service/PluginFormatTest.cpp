// The firmware daemon's plugin is C and cannot include the updater's C++ definitions: it keeps
// its own copies of the file layout, the report layout and the file check. These tests hold
// its copies to the updater's: every number, and the verdict and reason for a table of files.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/update/FirmwareImage.h"
#include "trust/Digest.h"
#include "text/PrintableText.h"
#include "trust/SignatureTrust.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareLayout.h"
#include "update/UnitMatch.h"

// C linkage makes these declarations match the plugin's C functions when the test links against
// them.
extern "C"
{
#include "linux-firmware-service/plugin/fu-orv-hid-common.h"
}

namespace
{
namespace fw = orv::firmware;
using orv::test::FirmwareImage;

// Each plugin macro is compared with the matching updater constant. A change on either side alone
// fails here.
TEST (PluginFormat, NumbersAreTheUpdaters)
{
    // The plugin's magic is a C string, and the updater's magic bytes are cut to the magic field's
    // size, so both are compared as text of the same length.
    EXPECT_EQ (std::string (FU_ORV_HID_MAGIC), std::string (fw::magicBytes, fw::magicBytes + fw::field::magic.size));
    EXPECT_EQ (FU_ORV_HID_MAGIC_SIZE, fw::field::magic.size);
    EXPECT_EQ (FU_ORV_HID_OFFSET_HEADER_TYPE, fw::field::headerType.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_VERSION_QUERY, fw::field::deviceVersionQuery.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_VID, fw::field::vendorId.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_PID, fw::field::productId.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_PRODUCT, fw::field::productName.offset);
    EXPECT_EQ (FU_ORV_HID_SIZE_PRODUCT, fw::field::productName.size);
    EXPECT_EQ (FU_ORV_HID_OFFSET_MANUFACTURER, fw::field::manufacturerName.offset);
    EXPECT_EQ (FU_ORV_HID_SIZE_MANUFACTURER, fw::field::manufacturerName.size);
    EXPECT_EQ (FU_ORV_HID_OFFSET_VERSION, fw::field::versionText.offset);
    EXPECT_EQ (FU_ORV_HID_SIZE_VERSION, fw::field::versionText.size);
    EXPECT_EQ (FU_ORV_HID_OFFSET_NOTES_LENGTH, fw::field::notesLength.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_NOTES_OFFSET, fw::field::notesOffset.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_PAYLOAD_LENGTH, fw::field::payloadLength.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_PAYLOAD_OFFSET, fw::field::payloadOffset.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_EXTENSION_LENGTH, fw::field::extensionLength.offset);
    EXPECT_EQ (FU_ORV_HID_OFFSET_EXTENSION_OFFSET, fw::field::extensionOffset.offset);
    EXPECT_EQ (FU_ORV_HID_BASIC_HEADER_SIZE, fw::basicHeaderSize);
    EXPECT_EQ (FU_ORV_HID_EXTENDED_HEADER_SIZE, fw::extendedHeaderSize);
    EXPECT_EQ (FU_ORV_HID_HEADER_TYPE_EXTENDED, fw::headerTypeExtended);

    EXPECT_EQ (FU_ORV_HID_EXTENSION_SIZE, fw::extensionBlockSize);
    // Extension offsets count from the start of the extension block, not the file. withDigest and
    // signedImage add them to the block's own offset.
    EXPECT_EQ (FU_ORV_HID_EXT_OFFSET_DELAY, fw::extensionField::completionDelaySeconds.offset);
    EXPECT_EQ (FU_ORV_HID_EXT_OFFSET_DIGEST_TAG, fw::extensionField::digestTag.offset);
    EXPECT_EQ (FU_ORV_HID_EXT_OFFSET_DIGEST, fw::extensionField::payloadDigest.offset);
    EXPECT_EQ (FU_ORV_HID_EXT_DIGEST_SIZE, fw::extensionField::payloadDigest.size);
    EXPECT_EQ (FU_ORV_HID_EXT_OFFSET_SIGNATURE_TAG, fw::extensionField::signatureTag.offset);
    // Only the end of the signature field is shared, which is the point a cut-short extension
    // block is measured against.
    EXPECT_EQ (FU_ORV_HID_EXT_SIGNATURE_FIELD_END, fw::extensionField::signatureField.end());
    EXPECT_EQ (FU_ORV_HID_MAX_COMPLETION_DELAY_SECONDS, fw::maxCompletionDelaySeconds);

    EXPECT_EQ (FU_ORV_HID_BLOCK_SIZE, fw::blockSize);
    EXPECT_EQ (FU_ORV_HID_CHUNKS_PER_BLOCK, fw::chunksPerBlock);
    EXPECT_EQ (FU_ORV_HID_CHUNK_SIZE, fw::chunkSize);
    EXPECT_EQ (FU_ORV_HID_REPORT_SIZE, fw::reportSize);
    EXPECT_EQ (FU_ORV_HID_INPUT_REPORT_SIZE, fw::inputReportSize);
    EXPECT_EQ (FU_ORV_HID_REPORT_BYTE_COMMAND, fw::reportByte::command);
    EXPECT_EQ (FU_ORV_HID_REPORT_BYTE_CHUNK, fw::reportByte::chunkIndex);
    EXPECT_EQ (FU_ORV_HID_REPORT_BYTE_DATA, fw::reportByte::chunkData);
    EXPECT_EQ (FU_ORV_HID_ANSWER_BYTE_VERSION, fw::answerByte::versionText);
    EXPECT_EQ (FU_ORV_HID_COMMAND_FIRMWARE, fw::firmwareCommand);
    EXPECT_EQ (FU_ORV_HID_COMMAND_VERSION, fw::versionCommand);
}

/** The plugin's verdict on a file: its refusal's reason, or empty when accepted. */
struct PluginVerdict
{
    // The parse fills image with allocated strings. Every test releases it with
    // fu_orv_hid_image_clear, whatever the verdict.
    bool accepted = false;
    std::string reason;
    FuOrvHidImage image {};
};

PluginVerdict pluginCheck (const std::vector<uint8_t>& bytes)
{
    PluginVerdict verdict;
    gchar* reason = nullptr;
    // A file is accepted only when the parse returns FU_ORV_HID_REFUSAL_NONE.
    verdict.accepted =
        fu_orv_hid_image_parse (bytes.data(), bytes.size(), &verdict.image, &reason) == FU_ORV_HID_REFUSAL_NONE;
    // The reason is allocated by the plugin and freed here. A null reason becomes an empty string,
    // so an accepted file compares equal to the updater's empty rejection.
    verdict.reason = reason != nullptr ? reason : "";
    g_free (reason);
    return verdict;
}

fw::FileCheckResult updaterCheck (const std::vector<uint8_t>& bytes)
{
    // The stream reads the vector in place without taking a copy.
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    // The trust is default-constructed. A signed file can therefore come back as keyNotTrusted, a
    // case the table test treats apart.
    return fw::checkFirmwareStream (stream, "en", header, extension, fw::SignatureTrust {});
}

std::vector<uint8_t> withDigest (FirmwareImage image, bool damaged)
{
    // An extension block that carries the payload's SHA-256 (flipped when `damaged`).
    image.extended().payload (orv::test::patternedPayload (3 * 540 + 17)).extensionBlock (5);
    // Both offsets are read as 16-bit little-endian values from the low two bytes of their header
    // fields.
    const auto at = (size_t) (image.bytes[fw::field::extensionOffset.offset] |
                              image.bytes[fw::field::extensionOffset.offset + 1] << 8);
    const auto payloadAt = (size_t) image.bytes[fw::field::payloadOffset.offset] |
                           (size_t) image.bytes[fw::field::payloadOffset.offset + 1] << 8;
    // The digest covers the whole payload, the 17-byte tail included.
    const auto digest = orv::signing::sha256 (image.bytes.data() + payloadAt, 3 * 540 + 17);
    std::memcpy (image.bytes.data() + at + fw::extensionField::digestTag.offset, "SHA2", 4);
    std::memcpy (image.bytes.data() + at + fw::extensionField::payloadDigest.offset, digest.data(), digest.size());
    if (damaged)
        image.bytes[payloadAt + 1000] ^= 1;
    return image.bytes;
}

std::vector<uint8_t> signedImage (size_t cutAt)
{
    FirmwareImage image;
    image.extended().payload (orv::test::patternedPayload (540)).extensionBlock (0);
    const auto at = (size_t) (image.bytes[fw::field::extensionOffset.offset] |
                              image.bytes[fw::field::extensionOffset.offset + 1] << 8);
    // Only the signature tag is written; the signature bytes themselves are left as the image
    // builder made them.
    std::memcpy (image.bytes.data() + at + fw::extensionField::signatureTag.offset, "EdPH", 4);
    // A cutAt above zero truncates the file cutAt bytes past the start of the extension block. For
    // signedImage (60) the file ends before the signature field does.
    return cutAt > 0 ? image.truncate (at + cutAt).bytes : image.bytes;
}

/** A signed file with one header field changed, so that a signed part lies where it must not:
    a length past the end of the file, or the payload over the extension block's signature. */
std::vector<uint8_t> signedWith (fw::Field field, uint32_t value)
{
    FirmwareImage image;
    image.bytes = signedImage (0);
    // For the payload offset, the value given is replaced by the extension block's offset, so the
    // payload starts on top of the block and its signature.
    if (field.offset == fw::field::payloadOffset.offset)
        value = (uint32_t) (image.bytes[fw::field::extensionOffset.offset] |
                            image.bytes[fw::field::extensionOffset.offset + 1] << 8);
    else
        image.set (fw::field::notesOffset, (uint32_t) image.bytes.size() - 10);
    return image.set (field, value).bytes;
}

TEST (PluginFormat, RefusesWhatTheUpdaterRefusesInItsWords)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };

    const auto noMagic = []
    {
        FirmwareImage i;
        // Only the first byte changes, so no other check fails before the magic one.
        i.bytes[0] = 'X';
        return i.bytes;
    }();
    // Sizes around a block: 571 bytes is too short, 539 bytes of payload is one short of a
    // 540-byte block, and 1080 bytes of payload is cut at 1600. 0x80000000 is 2^31, the first
    // offset beyond 2 GiB.
    const Case cases[] = {
        { "accepted", FirmwareImage().bytes },
        { "too short", FirmwareImage().truncate (571).bytes },
        { "empty", {} },
        { "no magic", noMagic },
        { "vendor id 0", FirmwareImage().ids (0, 0xc157).bytes },
        { "product id 0", FirmwareImage().ids (0x9527, 0).bytes },
        { "539 bytes of payload", FirmwareImage().set (fw::field::payloadLength, 539).bytes },
        { "payload past the end", FirmwareImage().payload (orv::test::patternedPayload (1080)).truncate (1600).bytes },
        { "payload offset beyond 2 GiB", FirmwareImage().set (fw::field::payloadOffset, 0x80000000u).bytes },
        { "partial tail outside, whole blocks inside",
          FirmwareImage().payload (orv::test::patternedPayload (1080), 1100).bytes },
        { "digest matches", withDigest (FirmwareImage(), false) },
        { "digest differs", withDigest (FirmwareImage(), true) },
        { "extension block cut short before the signature field ends", signedImage (60) },
        { "signed notes outside the file", signedWith (fw::field::notesLength, 100) },
        { "signed payload over the signature", signedWith (fw::field::payloadOffset, 0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto updater = updaterCheck (c.bytes);
        auto plugin = pluginCheck (c.bytes);

        // A signed file is judged by its key in the updater and by the cabinet's signature in
        // the daemon: only where its signature field lies is the plugin's to judge.
        if (updater.refusal == fw::Refusal::keyNotTrusted)
            EXPECT_TRUE (plugin.accepted) << plugin.reason;
        else
        {
            EXPECT_EQ (plugin.accepted, updater.accepted);
            // In every other case the verdict and the exact reason text must be the same.
            EXPECT_EQ (plugin.reason, updater.rejection.toStdString());
        }

        // The image is cleared for refused files too, since a parse may have filled part of it
        // before refusing.
        fu_orv_hid_image_clear (&plugin.image);
    }
}

TEST (PluginFormat, ReadsWhatTheUpdaterReads)
{
    struct Case
    {
        int32_t delaySeconds;
        uint32_t expectedMs;
    };

    // The delay is honoured up to 600 s; a negative one waits not at all.
    for (const auto c : { Case { 5, 5000 }, Case { 0, 0 }, Case { -5, 0 }, Case { 700, 600000 } })
    {
        FirmwareImage image;
        image.product ("FX Pedal DFU")
            .manufacturer ("Orv")
            .version ("2.\xe9")
            .extended()
            .payload (orv::test::patternedPayload (2 * 540 + 100))
            .extensionBlock (c.delaySeconds);
        auto plugin = pluginCheck (image.bytes);
        ASSERT_TRUE (plugin.accepted) << plugin.reason;
        // The delay is printed on failure, so the case that broke can be named.
        EXPECT_EQ (plugin.image.completion_delay_ms, c.expectedMs) << c.delaySeconds;
        EXPECT_EQ (plugin.image.vid, 0x9527);
        EXPECT_EQ (plugin.image.pid, 0xc157);
        EXPECT_STREQ (plugin.image.product, "FX Pedal DFU");
        EXPECT_STREQ (plugin.image.manufacturer, "Orv");
        // Header texts are one byte a character, as the updater shows them.
        EXPECT_EQ (juce::String::fromUTF8 (plugin.image.version), fw::versionText (image.bytes.data()));
        // Whole blocks only: the 100 bytes of a partial block are never sent.
        EXPECT_EQ (plugin.image.payload_sent, 2u * 540u);
        // The payload offset must be the one the updater reads from the same header.
        EXPECT_EQ (plugin.image.payload_offset, (size_t) fw::payloadOffset (image.bytes.data()));
        fu_orv_hid_image_clear (&plugin.image);
    }
}

TEST (PluginFormat, NamesTheUnitsTheUpdaterMatches)
{
    struct Case
    {
        const char *fileMaker, *fileProduct, *unitMaker, *unitProduct;
    };

    // Exact match, a unit product without the file's last word, a maker differing only in case, an
    // empty file maker, an empty file product and empty unit strings. The test asks only that the
    // plugin's verdict equal isFilesUnit's.
    const Case cases[] = { { "Orv", "FX Pedal DFU", "Orv", "FX Pedal DFU" },
                           { "Orv", "FX Pedal DFU", "Orv", "FX Pedal" },
                           { "Orv", "FX Pedal DFU", "orv", "FX Pedal DFU" },
                           { "", "FX Pedal DFU", "Other", "Other" },
                           { "Orv", "", "Other", "Other" },
                           { "Orv", "FX Pedal DFU", "", "" } };

    for (const auto& c : cases)
    {
        FuOrvHidImage image {};
        // The strings are duplicated with g_strdup because fu_orv_hid_image_clear frees them.
        image.manufacturer = g_strdup (c.fileMaker);
        image.product = g_strdup (c.fileProduct);
        EXPECT_EQ ((bool) fu_orv_hid_image_is_for_unit (&image, c.unitMaker, c.unitProduct),
                   fw::isFilesUnit (c.fileMaker, c.fileProduct, c.unitMaker, c.unitProduct))
            << c.fileMaker << "/" << c.fileProduct << " vs " << c.unitMaker << "/" << c.unitProduct;
        fu_orv_hid_image_clear (&image);
    }
}

TEST (PluginFormat, ShowsOutsideTextAsTheUpdaterPrintsIt)
{
    // A unit's strings and a file's texts reach the daemon's output only through this.
    const char* const texts[] = { "FX Pedal DFU",
                                  "esc\x1b[2Jclear",
                                  "tab\tnew\nline\x7f",
                                  "c1 \xc2\x9b here",
                                  "bidi \xe2\x80\xae\x65vil \xe2\x81\xa6iso",
                                  "zero\xe2\x80\x8bwidth \xef\xbb\xbf bom \xef\xbf\xb9",
                                  "back\\slash \\x41",
                                  "\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9",
                                  "" };

    for (const auto* text : texts)
    {
        // The plugin's result is allocated and freed with g_free after the comparison.
        auto* shown = fu_orv_hid_printable (text);
        // Both sides are compared as JUCE strings read as UTF-8.
        EXPECT_EQ (juce::String::fromUTF8 (shown), orv::printable (juce::String::fromUTF8 (text))) << text;
        g_free (shown);
    }
}

TEST (PluginFormat, VersionAnswer)
{
    // Three bytes, the text up to its first zero, one byte a character.
    const uint8_t answer[64] = { 0xAA, 0xBB, 0xCC, '1', '.', '2', 0xe9, 0, 'x', 'y' };
    auto* version = fu_orv_hid_version_from_answer (answer, sizeof (answer));
    EXPECT_STREQ (version, "1.2\xc3\xa9");
    g_free (version);

    uint8_t full[64];
    // With no zero anywhere, all 64 - 3 = 61 bytes after the leading three become the text.
    std::memset (full, '7', sizeof (full));
    version = fu_orv_hid_version_from_answer (full, sizeof (full));
    EXPECT_EQ (std::strlen (version), 61u); // never beyond the report
    g_free (version);
}
} // namespace
