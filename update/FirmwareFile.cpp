#include "update/FirmwareFile.h"

#include "update/FirmwareSignature.h"
#include "update/HexText.h"
#include "update/PayloadDigest.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace orv::firmware
{
namespace
{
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
juce::String readText (const uint8_t* text, int fieldSize)
{
    juce::juce_wchar chars[257] {};
    jassert (fieldSize < (int) std::size (chars));

    int n = 0;
    while (n < fieldSize && text[n] != 0)
    {
        chars[n] = (juce::juce_wchar) text[n];
        ++n;
    }

    return juce::String (juce::CharPointer_UTF32 (chars));
}

// Reads up to `count` bytes from `position`; fewer when the file ends first (a position
// beyond the end reads nothing).
int readAt (juce::InputStream& stream, int64_t position, void* dest, int count)
{
    if (! stream.setPosition (position))
        return 0;

    return juce::jmax (0, stream.read (dest, count));
}

// How many of the first `size` bytes make whole UTF-8 sequences: notes cut at the size limit
// would otherwise end in replacement characters for the half of a character.
size_t wholeUtf8Prefix (const uint8_t* bytes, size_t size)
{
    for (size_t back = 1; back <= 4 && back <= size; ++back)
    {
        const uint8_t b = bytes[size - back];

        if ((b & 0xC0) == 0x80)
            continue;   // a continuation byte: the sequence started further back

        const size_t needed = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        return needed > back ? size - back : size;
    }

    return size;
}

juce::String readNotes (juce::InputStream& stream, const uint8_t* header)
{
    // The length is the file's own claim: only what the file holds is read, and no more than
    // is worth showing.
    const auto offset = (int64_t) notesOffset (header);
    const auto remaining = std::max<int64_t> (0, (int64_t) stream.getTotalLength() - offset);
    const auto present = std::min<int64_t> ((int64_t) notesLength (header), remaining);
    const auto wanted = std::min<int64_t> (present, (int64_t) maxNotesBytes);

    if (wanted <= 0)
        return {};

    juce::HeapBlock<uint8_t> bytes ((size_t) wanted);
    auto got = (size_t) readAt (stream, offset, bytes.get(), (int) wanted);

    if (present > wanted)
        got = wholeUtf8Prefix (bytes.get(), got);

    return decodeUtf8 (bytes.get(), got);
}
} // namespace

Rejection describeOpenFailure (const juce::File& file)
{
    if (! file.exists())
        return { Refusal::notFound, "not found" };

    return file.isDirectory() ? Rejection { Refusal::folder, "a folder" }
                              : Rejection { Refusal::notRegularFile, "not a regular file" };
}

bool refusedUnread (Refusal refusal)
{
    return refusal == Refusal::notFound || refusal == Refusal::folder || refusal == Refusal::notRegularFile
           || refusal == Refusal::cannotBeRead;
}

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
    return std::memcmp (header + field::magic.offset, magicBytes, sizeof (magicBytes)) == 0;
}

uint8_t headerType (const uint8_t* header)
{
    return header[field::headerType.offset];
}

int32_t deviceVersionQuery (const uint8_t* header)
{
    return readI32 (header + field::deviceVersionQuery.offset);
}

uint16_t vendorId (const uint8_t* header)
{
    return readU16 (header + field::vendorId.offset);
}

uint16_t productId (const uint8_t* header)
{
    return readU16 (header + field::productId.offset);
}

juce::String productName (const uint8_t* header)
{
    return readText (header + field::productName.offset, field::productName.size);
}

juce::String manufacturerName (const uint8_t* header)
{
    return readText (header + field::manufacturerName.offset, field::manufacturerName.size);
}

juce::String versionText (const uint8_t* header)
{
    return readText (header + field::versionText.offset, field::versionText.size);
}

uint32_t notesLength (const uint8_t* header)
{
    return readU32 (header + field::notesLength.offset);
}

uint32_t notesOffset (const uint8_t* header)
{
    return readU32 (header + field::notesOffset.offset);
}

uint32_t payloadLength (const uint8_t* header)
{
    return readU32 (header + field::payloadLength.offset);
}

uint32_t payloadOffset (const uint8_t* header)
{
    return readU32 (header + field::payloadOffset.offset);
}

uint32_t extensionLength (const uint8_t* header)
{
    return readU32 (header + field::extensionLength.offset);
}

uint32_t extensionOffset (const uint8_t* header)
{
    return readU32 (header + field::extensionOffset.offset);
}

int32_t completionDelaySeconds (const uint8_t* extensionBlock)
{
    return readI32 (extensionBlock + extensionField::completionDelaySeconds.offset);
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

Rejection rejectHeader (const uint8_t* header, int64_t fileSize)
{
    if (! hasMagic (header))
        return { Refusal::noMagic, "no magic (the file does not start with \"ORV DFU\")" };

    if (vendorId (header) == 0 || productId (header) == 0)
        return { Refusal::idZero, "vendor id " + orv::hexId (vendorId (header)) + ", product id "
                                      + orv::hexId (productId (header)) + " (an id 0 names no device)" };

    if (wholeBlocks (payloadLength (header)) == 0)
        return { Refusal::noWholeBlock, "no whole block of payload ("
                                            + juce::String ((juce::int64) payloadLength (header))
                                            + " bytes; a block has " + juce::String (blockSize) + ")" };

    if (! payloadFitsInFile (header, fileSize))
        return { Refusal::payloadOutsideFile,
                 "payload outside the file (" + juce::String ((juce::int64) payloadLength (header)) + " bytes at "
                     + juce::String ((juce::int64) payloadOffset (header)) + ", the file has "
                     + juce::String (fileSize) + ")" };

    return {};
}

juce::String headerRejection (const uint8_t* header, int64_t fileSize)
{
    return rejectHeader (header, fileSize).reason;
}

//==============================================================================
bool FirmwareFileStream::setPosition (juce::int64 newPosition)
{
    position = juce::jmax<juce::int64> (0, newPosition);
    return true;
}

//==============================================================================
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

juce::String fileInformationText (const uint8_t* header, const juce::String& notesSection, const juce::String& signer)
{
    // The signer's line closes the text, so that notes cannot end in a line that passes for it.
    const auto signedLine =
        signer.isNotEmpty() ? TRANS ("Signed by NAME.").replace ("NAME", signer) : TRANS ("Not signed.");
    return TRANS ("Product:") + productName (header) + "\n" + TRANS ("Version:") + versionText (header) + "\n\n" +
           notesSection + "\n\n" + signedLine;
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
    return checkFirmwareFile (path, languageCode, header, extension, systemTrust());
}

FileCheckResult checkFirmwareFile (const juce::String& path, const juce::String& languageCode, HeaderBuffer& header,
                                   ExtensionBlock& extension, const SignatureTrust& trust)
{
    FirmwareFileStream stream (fileAtPath (path));
    FileCheckResult result;
    Rejection rejection;

    if (! stream.openedOk())
        rejection = { stream.openRefusal(), stream.openFailure() };
    else if (readAt (stream, 0, header.bytes, basicHeaderSize) < basicHeaderSize)
        rejection = { Refusal::tooShort, "too short (" + juce::String (stream.getTotalLength())
                                             + " bytes; the header alone has " + juce::String (basicHeaderSize) + ")" };
    else
        // A file without the magic or a device, or one that cannot deliver a payload, would
        // otherwise be offered for flashing and sent as far as it goes.
        rejection = rejectHeader (header.bytes, stream.getTotalLength());

    const auto refuse = [&] (const Rejection& why)
    {
        result.refusal = why.refusal;
        result.rejection = why.reason;
        std::memset (header.bytes, 0, sizeof (header.bytes));
        return result;
    };

    if (rejection.isRejected())
        return refuse (rejection);

    // Other header types keep the block the screen holds; a basic header resets its delay.
    auto loaded = extension;
    bool blockFromThisFile = false;
    const auto type = headerType (header.bytes);
    ExtensionBlock ownBlock; // what this file holds of its block, zero beyond its end
    int ownBlockBytes = 0;

    if (type == 0)
    {
        std::memset (loaded.bytes, 0, sizeof (int32_t));
    }
    else if (type == headerTypeExtended)
    {
        const auto got = readAt (stream, 0, header.bytes, extendedHeaderSize);

        if (got == extendedHeaderSize && extensionLength (header.bytes) == (uint32_t) extensionBlockSize)
        {
            ownBlockBytes =
                readAt (stream, (int64_t) extensionOffset (header.bytes), ownBlock.bytes, extensionBlockSize);
            blockFromThisFile = ownBlockBytes == extensionBlockSize;
            std::memcpy (loaded.bytes, ownBlock.bytes, (size_t) ownBlockBytes);
        }
    }

    // A signature is judged only from this file's own block, as the digest is: a block left
    // over from an earlier file must not vouch for this one.
    auto& finding = result.signature;
    const bool tagPresent = ownBlockBytes >= extensionField::signatureTag.end() && hasSignatureTag (ownBlock.bytes);

    if (tagPresent && ownBlockBytes < extensionField::signatureField.end())
        return refuse (
            { Refusal::signatureCutShort, "signature field cut short (the file ends " + juce::String (ownBlockBytes) +
                                              " bytes into its extension block; the signature field ends at byte " +
                                              juce::String (extensionField::signatureField.end()) + " of its " +
                                              juce::String (extensionBlockSize) + ")" });

    if (tagPresent)
    {
        const auto field = readSignatureField (ownBlock.bytes);
        finding.present = true;
        finding.keyId = field.keyId;
        const auto keyText = "key " + signing::keyIdText (field.keyId);

        // The regions are measured before a byte of them is read.
        if (const auto outside = signedRegionsOutside (header.bytes, stream.getTotalLength()); outside.isNotEmpty())
            return refuse ({ Refusal::signedPartOutside, "signed, but " + outside });

        const auto* key = trust.find (field.keyId);

        if (key == nullptr)
            return refuse ({ Refusal::keyNotTrusted, "signed by " + keyText + ", which is not trusted" });

        finding.trusted = true;
        finding.signer = key->signerName();
        finding.checked = true;
        finding.matches = signatureMatches (stream, header.bytes, field, key->key);

        if (! finding.matches)
            return refuse (
                { Refusal::signatureMismatch, "its signature by " + keyText + " (" + finding.signer +
                                                  ") does not match: the file was changed after it was signed" });
    }

    // Only a block read whole from this very file can vouch for its payload: a tag left over
    // from an earlier file must not judge this one.
    if (blockFromThisFile && checkPayloadDigest (stream, header.bytes, loaded.bytes) == DigestVerdict::differs)
        return refuse ({ Refusal::damaged, "damaged: its payload does not match the SHA-256 digest it was packed with" });

    if (! tagPresent && trust.required)
        return refuse (trust.policyFailed
                           ? Rejection { Refusal::policyUnreadable, "not signed, and " + trust.requiredBecause }
                           : Rejection { Refusal::unsignedRequired,
                                         "not signed, and signatures are required (" + trust.requiredBecause + ")" });

    // What a transfer will send, as it is now: the transfer sends these bytes or fails.
    if (! computeSentPayloadDigest (stream, header.bytes, result.sentDigest))
        return refuse ({ Refusal::cannotBeRead, "cannot be read" });

    extension = loaded;
    result.accepted = true;
    result.infoText = fileInformationText (
        header.bytes, notesSectionFor (readNotes (stream, header.bytes), languageCode), finding.signer);

    return result;
}
} // namespace orv::firmware
