/*
 * Builds a firmware file in memory from a PackRequest. packFirmware checks the header type and the
 * total size, then allocates the whole file zero-filled. It writes the magic, the type byte, the
 * version query, the ids, the three texts and the lengths and offsets into the header, and copies
 * the notes and the payload right after it. For an extended header it also fills the extension
 * block at the end. put16 and put32 store little-endian numbers at a field's offset, and putText
 * stores 8-bit text or says why it cannot. Any failure returns a message and an empty byte block.
 */
#include "tools/FirmwarePacker.h"

#include <cstring>

#include "update/FirmwareFile.h"
#include "update/PayloadDigest.h"

namespace orv::tools
{
namespace
{
namespace fw = orv::firmware;

// 2^31 - 1 = 2147483647, the largest offset the header's 32-bit fields hold without reaching 2
// GiB.
constexpr int64_t maxOffset = (int64_t (1) << 31) - 1;

// Low byte first: 0x9527 is stored as 0x27 then 0x95.
void put16 (uint8_t* header, fw::Field field, uint16_t value)
{
    auto* const p = header + field.offset;
    p[0] = (uint8_t) value;
    p[1] = (uint8_t) (value >> 8);
}

// Little-endian, byte i holding bits 8i to 8i+7: 0x01020304 is stored as 04 03 02 01.
void put32 (uint8_t* header, fw::Field field, uint32_t value)
{
    auto* const p = header + field.offset;
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (value >> (8 * i));
}

// The reader takes each byte as the character with that code, so a text is stored one byte
// per character, and only characters up to U+00FF can be stored at all. The last byte of a
// field stays zero.
juce::String putText (uint8_t* header, fw::Field field, const juce::String& text, const char* what)
{
    const auto fieldSize = field.size;
    const auto length = text.length();

    // Each character takes one byte and the last byte must stay zero, so a 32-byte field takes at
    // most 31 characters.
    if (length > fieldSize - 1)
        return juce::String (what) + " is " + juce::String (length) +
               " characters long; its header field holds at most " + juce::String (fieldSize - 1);

    int i = 0;

    // Stops at the first character above U+00FF. Bytes already written are dropped with the whole
    // block, because fail resets it.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++i)
    {
        const auto c = p.getAndAdvance();

        if (c > 0xFF)
            return juce::String (what) + " has the character U+" + juce::String::toHexString ((int) c).toUpperCase() +
                   ", which its 8-bit header field cannot hold (only U+0000 to U+00FF)";

        header[field.offset + i] = (uint8_t) c;
    }

    return {};
}
} // namespace

PackResult packFirmware (const PackRequest& request)
{
    PackResult result;
    // Clears the bytes so that a failed result never carries a partial file.
    const auto fail = [&result] (const juce::String& message)
    {
        result.bytes.reset();
        result.error = message;
        return result;
    };

    // -1 asks for the default type; any other value must fit in one byte, 0 to 255.
    if (request.headerType < -1 || request.headerType > 255)
        return fail ("header type " + juce::String (request.headerType) + " does not fit in one byte");

    // Notes start right after the header, the payload right after the notes and the extension
    // block right after the payload. Only an extended file adds that block to the total.
    const auto headerSize = request.extended ? fw::extendedHeaderSize : fw::basicHeaderSize;
    const auto notesOffset = (int64_t) headerSize;
    const auto payloadOffset = notesOffset + (int64_t) request.notes.getSize();
    const auto extensionOffset = payloadOffset + (int64_t) request.payload.getSize();
    const auto total = extensionOffset + (request.extended ? fw::extensionBlockSize : 0);

    // The sums are int64, so they cannot wrap before this check. The extension offset is the
    // largest offset, so when it passes, every offset and length fits in its 32-bit field.
    if (extensionOffset > maxOffset || (int64_t) request.payload.getSize() > maxOffset)
        return fail ("the file would be too large: its offsets must stay below 2 GiB");

    // setSize with true zero-fills, so any header byte not written below, including each text
    // field's last byte, is zero.
    result.bytes.setSize ((size_t) total, true);
    auto* bytes = static_cast<uint8_t*> (result.bytes.getData());

    std::memcpy (bytes + fw::field::magic.offset, fw::magicBytes, sizeof (fw::magicBytes));
    // An explicit type wins; otherwise an extended header gets headerTypeExtended and a basic one
    // 0.
    bytes[fw::field::headerType.offset] = (uint8_t) (request.headerType >= 0 ? request.headerType
                                                     : request.extended      ? fw::headerTypeExtended
                                                                             : 0);
    put32 (bytes, fw::field::deviceVersionQuery, (uint32_t) request.versionQuery);
    put16 (bytes, fw::field::vendorId, request.vendorId);
    put16 (bytes, fw::field::productId, request.productId);

    // The initializer list runs all three putText calls before the loop. The first error, in the
    // order product, manufacturer, version, is the one reported.
    for (const auto& error :
         { putText (bytes, fw::field::productName, request.product, "the product name"),
           putText (bytes, fw::field::manufacturerName, request.manufacturer, "the manufacturer name"),
           putText (bytes, fw::field::versionText, request.version, "the version") })
        if (error.isNotEmpty())
            return fail (error);

    // These casts cannot truncate: the size check above kept every value below 2^31.
    put32 (bytes, fw::field::notesLength, (uint32_t) request.notes.getSize());
    put32 (bytes, fw::field::notesOffset, (uint32_t) notesOffset);
    put32 (bytes, fw::field::payloadLength, (uint32_t) request.payload.getSize());
    put32 (bytes, fw::field::payloadOffset, (uint32_t) payloadOffset);

    // Empty blocks are skipped, so memcpy is never given the data pointer of a block of size 0.
    if (request.notes.getSize() > 0)
        std::memcpy (bytes + notesOffset, request.notes.getData(), request.notes.getSize());

    if (request.payload.getSize() > 0)
        std::memcpy (bytes + payloadOffset, request.payload.getData(), request.payload.getSize());

    if (request.extended)
    {
        put32 (bytes, fw::field::extensionLength, (uint32_t) fw::extensionBlockSize);
        put32 (bytes, fw::field::extensionOffset, (uint32_t) extensionOffset);
        // The delay field's offset counts from the block's start, so the block's own address is
        // passed as the base.
        put32 (bytes + extensionOffset, fw::extensionField::completionDelaySeconds,
               (uint32_t) request.completionDelaySeconds);

        // The format has no checksum of its own; the digest lets the file check notice a
        // payload damaged after packing (a bad download, a flipped bit on a stick).
        if (request.payloadDigest)
            fw::storePayloadDigest (bytes + extensionOffset,
                                    fw::sha256 (request.payload.getData(), request.payload.getSize()));
    }

    return result;
}
} // namespace orv::tools
