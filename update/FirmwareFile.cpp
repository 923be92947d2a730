#include "update/FirmwareFile.h"

#include "update/FirmwareSignature.h"
#include "text/HexText.h"
#include "update/PayloadDigest.h"
#include "text/PrintableText.h"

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

// How many bytes of notes the file holds: the length is the file's own claim.
int64_t notesPresent (const uint8_t* header, int64_t fileSize)
{
    const auto remaining = std::max<int64_t> (0, fileSize - (int64_t) notesOffset (header));
    return std::min<int64_t> ((int64_t) notesLength (header), remaining);
}

// The notes and the payload of a file without a signature, read once: the notes as far as they
// are in the file and worth showing, the payload as far as it is in the file (at least its
// whole blocks: the header was accepted).
void readUnsignedRegions (juce::InputStream& stream, const uint8_t* header, const RegionPiece& use)
{
    std::vector<uint8_t> piece (64 * 1024);
    const auto fileSize = stream.getTotalLength();

    const auto readRegion = [&] (SignedRegion region, int64_t offset, int64_t length)
    {
        if (length <= 0 || ! stream.setPosition (offset))
            return;

        for (int64_t done = 0; done < length;)
        {
            const auto got =
                stream.read (piece.data(), (int) std::min<int64_t> ((int64_t) piece.size(), length - done));

            if (got <= 0)
                return;

            use (region, offset + done, piece.data(), (size_t) got);
            done += got;
        }
    };

    readRegion (SignedRegion::notes, (int64_t) notesOffset (header),
                std::min<int64_t> (notesPresent (header, fileSize), (int64_t) maxNotesBytes));
    const auto payloadAt = (int64_t) payloadOffset (header);
    readRegion (SignedRegion::payload, payloadAt,
                std::min<int64_t> ((int64_t) payloadLength (header), std::max<int64_t> (0, fileSize - payloadAt)));
}

// The notes as text, from the bytes read of them: notes cut at the size limit end at the last
// whole character.
juce::String decodeNotes (const uint8_t* header, int64_t fileSize, const std::vector<uint8_t>& bytes)
{
    auto size = bytes.size();

    if (notesPresent (header, fileSize) > (int64_t) size)
        size = wholeUtf8Prefix (bytes.data(), size);

    return decodeUtf8 (bytes.data(), size);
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
    // The verdict comes first, where no note or name can push it out of view or put a line
    // before it that passes for it; the header's names are shown with their control
    // characters visible, so they stay on their own line.
    const auto signedLine =
        signer.isNotEmpty() ? TRANS ("Signed by NAME.").replace ("NAME", signer) : TRANS ("Not signed.");
    return signedLine + "\n" + TRANS ("Product:") + orv::printable (productName (header)) + "\n" + TRANS ("Version:") +
           orv::printable (versionText (header)) + "\n\n" + notesSection;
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

    if (! stream.openedOk())
    {
        FileCheckResult result;
        result.refusal = stream.openRefusal();
        result.rejection = stream.openFailure();
        std::memset (header.bytes, 0, sizeof (header.bytes));
        return result;
    }

    return checkFirmwareStream (stream, languageCode, header, extension, trust);
}

FileCheckResult checkFirmwareStream (juce::InputStream& stream, const juce::String& languageCode, HeaderBuffer& header,
                                     ExtensionBlock& extension, const SignatureTrust& trust)
{
    FileCheckResult result;
    Rejection rejection;
    // Every part of the file is read once, and what is judged is what is kept: a file that
    // changes during the check must not have one version judged and another used.
    uint8_t firstBytes[extendedHeaderSize] {};
    const auto firstBytesRead = readAt (stream, 0, firstBytes, extendedHeaderSize);
    auto& asRead = result.read;
    asRead.fileSize = stream.getTotalLength();
    asRead.headerBytes = std::max (0, firstBytesRead);
    std::memcpy (asRead.firstBytes.bytes, firstBytes, sizeof (firstBytes));

    if (firstBytesRead < basicHeaderSize)
        rejection = { Refusal::tooShort, "too short (" + juce::String (stream.getTotalLength())
                                             + " bytes; the header alone has " + juce::String (basicHeaderSize) + ")" };
    else
        // A file without the magic or a device, or one that cannot deliver a payload, would
        // otherwise be offered for flashing and sent as far as it goes.
        rejection = rejectHeader (firstBytes, stream.getTotalLength());

    const auto refuse = [&] (const Rejection& why)
    {
        result.refusal = why.refusal;
        result.rejection = why.reason;
        std::memset (header.bytes, 0, sizeof (header.bytes));
        return result;
    };

    // The file's own extension block, read even for a header refused otherwise, so that what
    // is reported of the file is all of this one reading.
    const auto type = headerType (firstBytes);
    ExtensionBlock ownBlock; // what this file holds of its block, zero beyond its end
    int ownBlockBytes = 0;

    if (firstBytesRead == extendedHeaderSize && hasMagic (firstBytes) && type == headerTypeExtended &&
        extensionLength (firstBytes) == (uint32_t) extensionBlockSize)
    {
        ownBlockBytes =
            std::max (0, readAt (stream, (int64_t) extensionOffset (firstBytes), ownBlock.bytes, extensionBlockSize));
        asRead.extensionBytes = ownBlockBytes;
        asRead.extension = ownBlock;
    }

    if (rejection.isRejected())
        return refuse (rejection);

    // Only this file's own bytes are kept: a header without an extension block of its own
    // (the basic one, or a type this program does not know) gets a block of zeros, and the
    // header buffer's tail beyond a basic header is zero too, so that nothing of an earlier
    // file's delay, digest or signature speaks for this one.
    ExtensionBlock loaded;
    const bool blockFromThisFile = ownBlockBytes == extensionBlockSize;
    std::memcpy (loaded.bytes, ownBlock.bytes, (size_t) ownBlockBytes);
    std::memset (header.bytes, 0, sizeof (header.bytes));
    std::memcpy (header.bytes, firstBytes, (size_t) (type == headerTypeExtended ? firstBytesRead : basicHeaderSize));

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

    // What the rest of the check needs of the notes and the payload, from one reading of them.
    const auto payloadAt = (int64_t) payloadOffset (header.bytes);
    const auto sentBytes = (int64_t) wholeBlocks (payloadLength (header.bytes)) * blockSize;
    Sha256 payloadHash;
    PieceHasher sentPieces (sentBytes);
    int64_t payloadBytesRead = 0;
    std::vector<uint8_t> notesShown;

    const auto keep = [&] (SignedRegion region, int64_t offset, const uint8_t* data, size_t size)
    {
        if (region == SignedRegion::notes)
        {
            const auto room = (size_t) maxNotesBytes - notesShown.size();
            notesShown.insert (notesShown.end(), data, data + std::min (room, size));
        }
        else if (region == SignedRegion::payload)
        {
            payloadHash.add (data, size);
            const auto inSent = std::clamp<int64_t> (sentBytes - (offset - payloadAt), 0, (int64_t) size);
            sentPieces.add (data, (size_t) inSent);
            payloadBytesRead += (int64_t) size;
        }
    };

    // What was read of the notes and the payload, kept for the report, and the payload
    // against its own block's digest.
    const auto keepRegions = [&]
    {
        asRead.regionsRead = true;
        asRead.notes = notesShown;
        asRead.payloadBytes = payloadBytesRead;

        if (blockFromThisFile && hasPayloadDigest (loaded.bytes))
            asRead.payloadDigest = payloadBytesRead == (int64_t) payloadLength (header.bytes) &&
                                           payloadHash.finish() == storedPayloadDigest (loaded.bytes)
                                       ? DigestVerdict::matches
                                       : DigestVerdict::differs;
    };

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
        {
            // Read all the same, so that the report of a file signed by an unknown key still
            // shows its notes and whether its payload is whole.
            readUnsignedRegions (stream, header.bytes, keep);
            keepRegions();
            return refuse ({ Refusal::keyNotTrusted, "signed by " + keyText + ", which is not trusted" });
        }

        finding.trusted = true;
        finding.signer = key->signerName();
        finding.checked = true;
        finding.matches = signatureMatches (stream, header.bytes, ownBlock.bytes, field, key->key, keep);
        keepRegions();

        if (! finding.matches)
            return refuse (
                { Refusal::signatureMismatch, "its signature by " + keyText + " (" + finding.signer +
                                                  ") does not match: the file was changed after it was signed" });
    }
    else
    {
        readUnsignedRegions (stream, header.bytes, keep);
        keepRegions();
    }

    // Only a block read whole from this very file can vouch for its payload: a tag left over
    // from an earlier file must not judge this one.
    if (asRead.payloadDigest == DigestVerdict::differs)
        return refuse ({ Refusal::damaged, "damaged: its payload does not match the SHA-256 digest it was packed with" });

    if (! tagPresent && trust.required)
        return refuse (trust.policyFailed
                           ? Rejection { Refusal::policyUnreadable, "not signed, and " + trust.requiredBecause }
                           : Rejection { Refusal::unsignedRequired,
                                         "not signed, and signatures are required (" + trust.requiredBecause + ")" });

    // What a transfer will send, as it was read now: the transfer sends these bytes or fails.
    if (payloadBytesRead < sentBytes)
        return refuse ({ Refusal::cannotBeRead, "cannot be read" });

    result.sentPieces = sentPieces.finish();
    extension = loaded;
    result.accepted = true;
    result.infoText = fileInformationText (
        header.bytes, notesSectionFor (decodeNotes (header.bytes, stream.getTotalLength(), notesShown), languageCode),
        finding.signer);

    return result;
}
} // namespace orv::firmware
