/*
 * Signs firmware files and checks their signatures. It builds one Ed25519ph message from four
 * regions whose positions come from the header, feeds it into a signing::PrehashedMessage, then
 * either signs it with a secret key or verifies it against a public key. The header and the
 * extension block are taken from the caller's memory, while the notes and the payload are read
 * from the stream. signedRegionsOutside rejects regions that run past the file's end or overlap
 * the signature field, and addSignedMessage applies that check itself before it adds anything.
 */
#include "update/FirmwareSignature.h"

#include "update/FirmwareFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv::firmware
{
namespace
{
// The terminating zero is not signed: addSignedMessage adds sizeof - 1 bytes, that is 25.
constexpr char messagePrefix[] = "ORV firmware signature 1\n";
// Regions are hashed 64 KiB at a time, so a large payload never has to fit in memory whole.
constexpr int pieceSize = 64 * 1024;

struct Region
{
    SignedRegion kind;
    const char* name;
    int64_t offset;
    int64_t length;
};

struct Regions
{
    Region all[4];
};

// The array order is the order the regions enter the message, so reordering it changes every
// signature. The header pointer must cover extendedHeaderSize (956) bytes, because that many are
// copied from it.
Regions signedRegions (const uint8_t* header)
{
    return { { { SignedRegion::header, "header", 0, extendedHeaderSize },
               { SignedRegion::notes, "notes", notesOffset (header), notesLength (header) },
               { SignedRegion::extension, "extension block", extensionOffset (header), extensionBlockSize },
               { SignedRegion::payload, "payload", payloadOffset (header), payloadLength (header) } } };
}

// Encodes the value little-endian, lowest byte first; for example, 956 (0x3BC) becomes BC 03 00 00
// 00 00 00 00.
void addNumber (signing::PrehashedMessage& message, int64_t value)
{
    uint8_t bytes[8];

    for (int i = 0; i < 8; ++i)
        bytes[i] = (uint8_t) ((uint64_t) value >> (8 * i));

    message.add (bytes, sizeof (bytes));
}
} // namespace

// signatureTag has no terminator, so exactly its four bytes are compared.
bool hasSignatureTag (const uint8_t* extensionBlock)
{
    return std::memcmp (extensionBlock + extensionField::signatureTag.offset, signatureTag, sizeof (signatureTag)) == 0;
}

SignatureField readSignatureField (const uint8_t* extensionBlock)
{
    SignatureField field;
    std::memcpy (field.keyId.data(), extensionBlock + extensionField::signatureKeyId.offset, field.keyId.size());
    std::memcpy (field.signature.data(), extensionBlock + extensionField::signature.offset, field.signature.size());
    return field;
}

// Writes the tag as well, so hasSignatureTag is true afterwards; the delay and the digest bytes
// are left as they were.
void storeSignatureField (uint8_t* extensionBlock, const SignatureField& field)
{
    std::memcpy (extensionBlock + extensionField::signatureTag.offset, signatureTag, sizeof (signatureTag));
    std::memcpy (extensionBlock + extensionField::signatureKeyId.offset, field.keyId.data(), field.keyId.size());
    std::memcpy (extensionBlock + extensionField::signature.offset, field.signature.data(), field.signature.size());
}

juce::String signedRegionsOutside (const uint8_t* header, int64_t fileSize)
{
    // Offsets and lengths are 32-bit, so their sums cannot overflow 64 bits.
    for (const auto& region : signedRegions (header).all)
        if (region.offset + region.length > fileSize)
            return "its signed " + juce::String (region.name) + ", " + juce::String (region.length) + " bytes at " +
                   juce::String (region.offset) + ", reaches past the end of the file (" + juce::String (fileSize) +
                   " bytes)";

    // The signature field is taken as zero in what is signed; any other region holding its
    // bytes would send or show bytes that no signature covers.
    const auto fieldStart = (int64_t) extensionOffset (header) + extensionField::signatureField.offset;
    const auto fieldEnd = fieldStart + extensionField::signatureField.size;

    // The intervals are half-open and empty regions are skipped. For example, with the field at
    // [E+40, E+116), a payload of 10 bytes at E+100 overlaps it and is rejected.
    for (const auto& region : signedRegions (header).all)
        if (region.kind != SignedRegion::extension && region.length > 0 && region.offset < fieldEnd &&
            fieldStart < region.offset + region.length)
            return "its signed " + juce::String (region.name) + ", " + juce::String (region.length) + " bytes at " +
                   juce::String (region.offset) + ", overlaps the signature (" + juce::String (fieldEnd - fieldStart) +
                   " bytes at " + juce::String (fieldStart) + ")";

    return {};
}

bool addSignedMessage (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock,
                       signing::PrehashedMessage& message, const RegionPiece& use)
{
    // Checking here means a region past the end makes the call fail before any byte reaches the
    // message.
    if (! signedRegionsOutside (header, file.getTotalLength()).isEmpty())
        return false;

    const auto fieldStart = (int64_t) extensionOffset (header) + extensionField::signatureField.offset;
    const auto fieldEnd = fieldStart + extensionField::signatureField.size;
    std::vector<uint8_t> piece ((size_t) pieceSize);

    message.add (reinterpret_cast<const uint8_t*> (messagePrefix), sizeof (messagePrefix) - 1);

    for (const auto& region : signedRegions (header).all)
    {
        addNumber (message, region.offset);
        addNumber (message, region.length);

        // The header and the extension block are what the caller read and goes on using.
        const uint8_t* inMemory = region.kind == SignedRegion::header      ? header
                                  : region.kind == SignedRegion::extension ? extensionBlock
                                                                           : nullptr;

        // Only the regions read from the file move the stream; the in-memory ones never seek.
        if (inMemory == nullptr && region.length > 0 && ! file.setPosition (region.offset))
            return false;

        for (int64_t done = 0; done < region.length;)
        {
            const auto wanted = (int) std::min<int64_t> (pieceSize, region.length - done);

            // `use` receives only pieces read from the file, and gets them before blanking, so it
            // sees the bytes exactly as the file holds them.
            if (inMemory != nullptr)
                std::memcpy (piece.data(), inMemory + done, (size_t) wanted);
            else if (file.read (piece.data(), wanted) != wanted)
                return false;
            else if (use != nullptr)
                use (region.kind, region.offset + done, piece.data(), (size_t) wanted);

            // For the extension block at E, the piece [E, E+256) gives blankFrom = E+40 and
            // blankTo = E+116, so piece bytes 40 to 115 are zeroed. A header piece [0, 956) with E
            // = 1024 gives blankFrom = 1064, which is past blankTo = 956, so nothing is zeroed.
            const auto start = region.offset + done;
            const auto blankFrom = std::max (start, fieldStart);
            const auto blankTo = std::min (start + wanted, fieldEnd);

            if (blankFrom < blankTo)
                std::fill (piece.begin() + (blankFrom - start), piece.begin() + (blankTo - start), (uint8_t) 0);

            message.add (piece.data(), (size_t) wanted);
            done += wanted;
        }
    }

    return true;
}

bool signFirmware (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock,
                   const signing::SecretKey& key, SignatureField& field)
{
    signing::PrehashedMessage message;

    // Fails only when the regions cannot be read; the field is then left untouched.
    if (! addSignedMessage (file, header, extensionBlock, message))
        return false;

    field.keyId = key.id;
    field.signature = message.sign (key.key);
    return true;
}

bool signatureMatches (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock,
                       const SignatureField& field, const signing::PublicKeyBytes& key, const RegionPiece& use)
{
    signing::PrehashedMessage message;
    // Because of the short-circuit, verification is skipped and the result is false when reading
    // fails.
    return addSignedMessage (file, header, extensionBlock, message, use) && message.verify (field.signature, key);
}
} // namespace orv::firmware
