#pragma once

#include <cstddef>
#include <cstdint>

#include <juce_core/juce_core.h>

// The firmware file format. Everything here is a pure function over bytes; the screen and
// the transfer thread read the file and call these.
//
// Layout (little-endian, offsets from the start of the file):
//   0   7   magic "ORV DFU"            276 256 manufacturerName (text)
//   7   1   headerType (2 = extended)  532  20 versionText (text)
//   12  4   deviceVersionQuery (int32) 552   4 notesLength    556 4 notesOffset
//   16  2   vendorId                   564   4 payloadLength  568 4 payloadOffset
//   18  2   productId                  extended header (956 bytes) adds:
//   20 256  productName (text)           576 4 extensionLength  580 4 extensionOffset
// Extension block (256 bytes at extensionOffset): 0 4 completionDelaySeconds (int32).
namespace orv::firmware
{
constexpr int basicHeaderSize = 572;
constexpr int extendedHeaderSize = 956;
constexpr int extensionBlockSize = 256;
constexpr int blockSize = 540;       // payload is sent in blocks of this size
constexpr int chunksPerBlock = 9;    // ... each as nine reports
constexpr int chunkSize = 60;        // ... of 60 data bytes
constexpr int reportSize = 65;       // report-ID byte + 64-byte output report
constexpr uint8_t headerTypeExtended = 2;
/** Release notes beyond this many bytes are neither read nor shown: the header's notes length
    is a file's own claim and could ask for gigabytes. */
constexpr uint32_t maxNotesBytes = 64 * 1024;
/** The longest completion delay honoured. A header can ask for weeks, during which the window
    could not be closed; no device needs more than a few minutes to finish. */
constexpr int32_t maxCompletionDelaySeconds = 10 * 60;
constexpr uint16_t builtInVendorId = 0x9527;
constexpr uint16_t builtInProductId = 0xC157;

/** The header buffer as the screen keeps it: 956 bytes, zero when no file is accepted. */
struct HeaderBuffer
{
    uint8_t bytes[extendedHeaderSize] {};
};

/** The 256-byte extension block. */
struct ExtensionBlock
{
    uint8_t bytes[extensionBlockSize] {};
};

bool hasMagic (const uint8_t* header);
uint8_t headerType (const uint8_t* header);
int32_t deviceVersionQuery (const uint8_t* header);
uint16_t vendorId (const uint8_t* header);
uint16_t productId (const uint8_t* header);
juce::String productName (const uint8_t* header);      // 8-bit text, one byte per character
juce::String manufacturerName (const uint8_t* header);
juce::String versionText (const uint8_t* header);
uint32_t notesLength (const uint8_t* header);
uint32_t notesOffset (const uint8_t* header);
uint32_t payloadLength (const uint8_t* header);
uint32_t payloadOffset (const uint8_t* header);
uint32_t extensionLength (const uint8_t* header);      // extended header only
uint32_t extensionOffset (const uint8_t* header);      // extended header only
int32_t completionDelaySeconds (const uint8_t* extensionBlock);

/** Number of whole 540-byte blocks that are sent for payloadLength (a partial tail is not). */
uint32_t wholeBlocks (uint32_t payloadLength);

/** True when the payload region that would be sent (whole blocks from payloadOffset) lies
    inside a file of fileSize bytes. */
bool payloadFitsInFile (const uint8_t* header, int64_t fileSize);

/** The notes section for a language code: the text between "[code]" and the first "[/code]"
    after it, or the whole notes when there is no such pair. */
juce::String notesSectionFor (const juce::String& notes, const juce::String& languageCode);

/** Release notes bytes as text: well-formed UTF-8 is decoded, every other byte becomes U+FFFD,
    and a zero byte ends the text. Notes come from arbitrary files. */
juce::String decodeUtf8 (const uint8_t* bytes, size_t size);

/** The text the file information box shows for an accepted file with a magic. */
juce::String fileInformationText (const uint8_t* header, const juce::String& notesSection);

/** The file a path names: relative paths are taken from the working directory, and an empty
    path names no file. */
juce::File fileAtPath (const juce::String& path);

struct FileCheckResult
{
    bool accepted = false;
    juce::String infoText;
};

/** The file check run when a file is chosen (and again when the interface language changes).
    Accepted: a complete 572-byte header with the magic and the whole payload inside the file.
    Then `header` holds the file's header (956 bytes for an extended one), the extension block
    is reset (basic header), loaded (extended header naming a 256-byte block) or kept (other
    header types), and infoText holds product, version and the notes section for languageCode.
    Not accepted: `header` is zeroed, `extension` untouched, infoText empty. */
FileCheckResult checkFirmwareFile (const juce::String& path, const juce::String& languageCode, HeaderBuffer& header,
                                   ExtensionBlock& extension);
} // namespace orv::firmware
