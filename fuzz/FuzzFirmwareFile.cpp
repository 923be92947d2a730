// The firmware file check that runs when the user picks a file: header parse, payload bounds,
// release notes with the section for the interface language, the extended header and its
// extension block. Input byte 0 chooses the mode:
//   bit 7 clear: the rest of the input is the file, checked with the language code that
//                byte 0 selects;
//   bit 7 set:   the notes section choice alone; the rest is "code\0notes" (UTF-8).
#include "fuzz/FuzzSupport.h"
#include "update/FirmwareFile.h"

#include <algorithm>
#include <cstring>

namespace fw = orv::firmware;
using orv::fuzz::readU32;

namespace
{
// Notes and codes as the program holds them: notes are decoded from the file's bytes
// (malformed UTF-8 becomes U+FFFD), so every text below is what the screen would search.
juce::String textOf (const uint8_t* start, size_t bytes)
{
    return fw::decodeUtf8 (start, bytes);
}

const char* const languageCodes[] = { "en", "zh-CN", "zh-TW", "en-US", "" };

// The section is the text between the first opening tag and the first closing tag, when that
// closing tag comes after the opening one; otherwise the whole notes.
void checkSectionChoice (const juce::String& notes, const juce::String& code)
{
    const auto section = fw::notesSectionFor (notes, code);
    const auto openTag = "[" + code + "]";
    const auto closeTag = "[/" + code + "]";
    const auto open = notes.indexOf (openTag);
    const auto close = notes.indexOf (closeTag);

    if (open >= 0 && close >= open + openTag.length())
    {
        ORV_FUZZ_CHECK (section == notes.substring (open + openTag.length(), close));
        ORV_FUZZ_CHECK (! section.contains (closeTag));
    }
    else
    {
        ORV_FUZZ_CHECK (section == notes);
    }
}

void checkFile (const uint8_t* file, size_t size, const juce::String& code)
{
    static orv::fuzz::MemoryFile memoryFile;
    memoryFile.setContent (file, size);

    // Sentinels show which bytes the check wrote.
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    std::memset (header.bytes, 0xA5, sizeof (header.bytes));
    std::memset (extension.bytes, 0x5A, sizeof (extension.bytes));

    const auto result = fw::checkFirmwareFile (memoryFile.path(), code, header, extension);

    if (! result.accepted)
    {
        ORV_FUZZ_CHECK (std::all_of (std::begin (header.bytes), std::end (header.bytes), [] (uint8_t b) { return b == 0; }));
        ORV_FUZZ_CHECK (std::all_of (std::begin (extension.bytes), std::end (extension.bytes),
                                     [] (uint8_t b) { return b == 0x5A; }));
        ORV_FUZZ_CHECK (result.infoText.isEmpty());
        // Only files that are too short, lack the magic, name an id 0 (hidapi's "any device"),
        // hold no whole block or cannot deliver their payload are refused.
        ORV_FUZZ_CHECK (size < (size_t) fw::basicHeaderSize || ! fw::hasMagic (file) || fw::vendorId (file) == 0
                        || fw::productId (file) == 0 || fw::wholeBlocks (fw::payloadLength (file)) == 0
                        || ! fw::payloadFitsInFile (file, (int64_t) size));
        return;
    }

    // Accepted: a whole header with the magic and both ids, and at least one block to send, every
    // byte of which lies in the file.
    ORV_FUZZ_CHECK (size >= (size_t) fw::basicHeaderSize);
    ORV_FUZZ_CHECK (fw::hasMagic (header.bytes));
    ORV_FUZZ_CHECK (fw::vendorId (file) != 0 && fw::productId (file) != 0);
    const auto sent = (uint64_t) fw::wholeBlocks (fw::payloadLength (file)) * (uint64_t) fw::blockSize;
    ORV_FUZZ_CHECK (sent > 0 && (uint64_t) fw::payloadOffset (file) + sent <= size);
    ORV_FUZZ_CHECK (fw::payloadOffset (file) < 0x80000000u);

    const bool extended = fw::headerType (file) == fw::headerTypeExtended;
    const auto loaded = extended ? std::min (size, (size_t) fw::extendedHeaderSize) : (size_t) fw::basicHeaderSize;
    ORV_FUZZ_CHECK (std::memcmp (header.bytes, file, loaded) == 0);
    ORV_FUZZ_CHECK (std::all_of (header.bytes + loaded, std::end (header.bytes), [] (uint8_t b) { return b == 0xA5; }));

    // The information text: product, version, an empty line, the notes section.
    const auto notesOffset = (size_t) readU32 (file, size, 556);
    const auto notesBytes = notesOffset < size ? std::min ((size_t) readU32 (file, size, 552), size - notesOffset) : 0;
    ORV_FUZZ_CHECK (result.infoText.startsWith (TRANS ("Product:") + fw::productName (file) + "\n"));

    // Notes beyond the shown maximum are cut at a character boundary (the unit tests cover it).
    if (notesBytes <= (size_t) fw::maxNotesBytes)
    {
        const auto notes = textOf (file + std::min (notesOffset, size), notesBytes);
        ORV_FUZZ_CHECK (result.infoText == fw::fileInformationText (file, fw::notesSectionFor (notes, code)));
    }

    // The extension block: cleared by a basic header, loaded by a complete extended header that
    // names a 256-byte block (as much of it as the file holds), kept otherwise.
    uint8_t expected[fw::extensionBlockSize];
    std::memset (expected, 0x5A, sizeof (expected));

    if (fw::headerType (file) == 0)
    {
        std::memset (expected, 0, 4);
    }
    else if (extended && size >= (size_t) fw::extendedHeaderSize
             && fw::extensionLength (file) == (uint32_t) fw::extensionBlockSize)
    {
        const auto offset = (size_t) fw::extensionOffset (file);

        if (offset < size)
            std::memcpy (expected, file + offset, std::min ((size_t) fw::extensionBlockSize, size - offset));
    }

    ORV_FUZZ_CHECK (std::memcmp (expected, extension.bytes, sizeof (expected)) == 0);

    // The fields the screen and the transfer take from the header read within their fields.
    ORV_FUZZ_CHECK (fw::productName (header.bytes).length() <= 256);
    ORV_FUZZ_CHECK (fw::manufacturerName (header.bytes).length() <= 256);
    ORV_FUZZ_CHECK (fw::versionText (header.bytes).length() <= 20);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto mode = data[0];
    ++data;
    --size;

    if ((mode & 0x80) != 0)
    {
        const auto* split = static_cast<const uint8_t*> (std::memchr (data, 0, size));
        const auto codeBytes = split != nullptr ? (size_t) (split - data) : size;
        const auto rest = split != nullptr ? size - codeBytes - 1 : 0;
        const auto* notes = data + codeBytes + (split != nullptr ? 1 : 0);

        checkSectionChoice (textOf (notes, rest), textOf (data, codeBytes));
        return 0;
    }

    const auto code = languageCodes[(size_t) mode % std::size (languageCodes)];
    checkFile (data, size, code);

    const auto head = std::min (size, (size_t) 4096);

    checkSectionChoice (textOf (data, head), code);
    return 0;
}
