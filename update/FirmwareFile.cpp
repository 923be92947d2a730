#include "update/FirmwareFile.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace orv::firmware
{
namespace
{
constexpr uint8_t magicBytes[7] = { 0x4F, 0x52, 0x56, 0x20, 0x44, 0x46, 0x55 };   // "ORV DFU"
constexpr int64_t maxSeekOffset = int64_t (1) << 31;

uint16_t readU16 (const uint8_t* p)
{
    return (uint16_t) (p[0] | (p[1] << 8));
}

uint32_t readU32 (const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

int32_t readI32 (const uint8_t* p)
{
    return (int32_t) readU32 (p);
}

// The header's texts are 8-bit: each byte is the character with that code, so bytes
// 0x80..0xFF must not be taken as UTF-8.
juce::String readText (const uint8_t* field, int fieldSize)
{
    juce::juce_wchar chars[257] {};
    jassert (fieldSize < (int) std::size (chars));

    int n = 0;
    while (n < fieldSize && field[n] != 0)
    {
        chars[n] = (juce::juce_wchar) field[n];
        ++n;
    }

    return juce::String (juce::CharPointer_UTF32 (chars));
}

// Reads up to `count` bytes from `position`; fewer when the file ends first (a position
// beyond the end reads nothing).
int readAt (juce::FileInputStream& stream, int64_t position, void* dest, int count)
{
    if (! stream.setPosition (position))
        return 0;

    return stream.read (dest, count);
}

juce::String readNotes (juce::FileInputStream& stream, const uint8_t* header)
{
    const auto offset = (int64_t) notesOffset (header);
    const auto remaining = std::max<int64_t> (0, (int64_t) stream.getTotalLength() - offset);
    const auto wanted = std::min<int64_t> (notesLength (header), remaining);

    if (wanted <= 0 || wanted > std::numeric_limits<int>::max() - 1)
        return {};

    juce::HeapBlock<char> bytes ((size_t) wanted + 1, true);
    const auto got = readAt (stream, offset, bytes.get(), (int) wanted);

    return decodeUtf8 (reinterpret_cast<const uint8_t*> (bytes.get()), (size_t) juce::jmax (0, got));
}
} // namespace

// juce::String assumes valid UTF-8 and, given anything else, steps over the end of its text
// while searching or cutting it; so every byte that does not start a well-formed sequence
// (stray continuation bytes, overlong forms, surrogates, values beyond U+10FFFF, a sequence
// cut short) becomes U+FFFD before the text is built.
juce::String decodeUtf8 (const uint8_t* bytes, size_t size)
{
    std::vector<juce::juce_wchar> chars;
    chars.reserve (size + 1);

    for (size_t i = 0; i < size;)
    {
        const uint8_t lead = bytes[i];
        int extra = 0;
        uint32_t value = 0, minimum = 0;

        if (lead < 0x80)             { value = lead; }
        else if ((lead & 0xE0) == 0xC0) { extra = 1; value = lead & 0x1Fu; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; value = lead & 0x0Fu; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; value = lead & 0x07u; minimum = 0x10000; }
        else                         { extra = -1; }

        bool wellFormed = extra >= 0 && i + (size_t) extra < size;

        for (int k = 1; wellFormed && k <= extra; ++k)
        {
            const uint8_t next = bytes[i + (size_t) k];
            wellFormed = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3Fu);
        }

        wellFormed = wellFormed && (extra == 0 || value >= minimum) && value <= 0x10FFFF
                     && ! (value >= 0xD800 && value <= 0xDFFF);

        if (wellFormed && value != 0)
        {
            chars.push_back ((juce::juce_wchar) value);
            i += (size_t) extra + 1;
        }
        else if (wellFormed)
        {
            break;   // a zero byte ends the text, as it ends any juce::String
        }
        else
        {
            chars.push_back ((juce::juce_wchar) 0xFFFD);
            i += 1;
        }
    }

    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}

bool hasMagic (const uint8_t* header)
{
    return std::memcmp (header, magicBytes, sizeof (magicBytes)) == 0;
}

uint8_t headerType (const uint8_t* header)
{
    return header[7];
}

int32_t deviceVersionQuery (const uint8_t* header)
{
    return readI32 (header + 12);
}

uint16_t vendorId (const uint8_t* header)
{
    return readU16 (header + 16);
}

uint16_t productId (const uint8_t* header)
{
    return readU16 (header + 18);
}

juce::String productName (const uint8_t* header)
{
    return readText (header + 20, 256);
}

juce::String manufacturerName (const uint8_t* header)
{
    return readText (header + 276, 256);
}

juce::String versionText (const uint8_t* header)
{
    return readText (header + 532, 20);
}

uint32_t notesLength (const uint8_t* header)
{
    return readU32 (header + 552);
}

uint32_t notesOffset (const uint8_t* header)
{
    return readU32 (header + 556);
}

uint32_t payloadLength (const uint8_t* header)
{
    return readU32 (header + 564);
}

uint32_t payloadOffset (const uint8_t* header)
{
    return readU32 (header + 568);
}

uint32_t extensionLength (const uint8_t* header)
{
    return readU32 (header + 576);
}

uint32_t extensionOffset (const uint8_t* header)
{
    return readU32 (header + 580);
}

int32_t completionDelaySeconds (const uint8_t* extensionBlock)
{
    return readI32 (extensionBlock);
}

uint32_t wholeBlocks (uint32_t length)
{
    return length / (uint32_t) blockSize;
}

bool payloadFitsInFile (const uint8_t* header, int64_t fileSize)
{
    const auto sentBytes = (int64_t) wholeBlocks (payloadLength (header)) * blockSize;

    // Nothing is sent from an empty region, so where it would start does not matter.
    if (sentBytes == 0)
        return true;

    const auto offset = (int64_t) payloadOffset (header);
    return offset < maxSeekOffset && offset + sentBytes <= fileSize;
}

juce::String notesSectionFor (const juce::String& notes, const juce::String& languageCode)
{
    const auto openTag = "[" + languageCode + "]";
    const auto closeTag = "[/" + languageCode + "]";
    const auto open = notes.indexOf (openTag);
    const auto close = notes.indexOf (closeTag);

    if (open >= 0 && close >= open + openTag.length())
        return notes.substring (open + openTag.length(), close);

    return notes;
}

juce::String fileInformationText (const uint8_t* header, const juce::String& notesSection)
{
    return TRANS ("Product:") + productName (header) + "\n" + TRANS ("Version:") + versionText (header) + "\n\n"
           + notesSection;
}

juce::File fileAtPath (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

FileCheckResult checkFirmwareFile (const juce::String& path, const juce::String& languageCode, HeaderBuffer& header,
                                   ExtensionBlock& extension)
{
    const auto file = fileAtPath (path);
    std::unique_ptr<juce::FileInputStream> stream;

    if (file.exists())
        stream = std::make_unique<juce::FileInputStream> (file);

    const auto accepted = [&]
    {
        if (stream == nullptr || ! stream->openedOk())
            return false;

        if (stream->read (header.bytes, basicHeaderSize) < basicHeaderSize)
            return false;

        // A file without the magic, or one that cannot deliver the payload its header
        // promises, would otherwise be offered for flashing and sent as far as it goes.
        return hasMagic (header.bytes) && payloadFitsInFile (header.bytes, stream->getTotalLength());
    }();

    if (! accepted)
    {
        std::memset (header.bytes, 0, sizeof (header.bytes));
        return {};
    }

    FileCheckResult result;
    result.accepted = true;
    result.infoText = fileInformationText (header.bytes, notesSectionFor (readNotes (*stream, header.bytes), languageCode));

    const auto type = headerType (header.bytes);

    if (type == 0)
    {
        std::memset (extension.bytes, 0, sizeof (int32_t));
    }
    else if (type == headerTypeExtended)
    {
        const auto got = readAt (*stream, 0, header.bytes, extendedHeaderSize);

        if (got == extendedHeaderSize && extensionLength (header.bytes) == (uint32_t) extensionBlockSize)
            readAt (*stream, (int64_t) extensionOffset (header.bytes), extension.bytes, extensionBlockSize);
    }

    return result;
}
} // namespace orv::firmware
