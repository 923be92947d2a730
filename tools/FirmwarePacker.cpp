#include "tools/FirmwarePacker.h"

#include <cstring>

#include "update/FirmwareFile.h"
#include "update/PayloadDigest.h"

namespace orv::tools
{
namespace
{
namespace fw = orv::firmware;

// Field positions; update/FirmwareFile.h documents the layout these mirror.
constexpr int productField = 20, manufacturerField = 276, versionField = 532;
constexpr int productFieldSize = 256, manufacturerFieldSize = 256, versionFieldSize = 20;
constexpr int64_t maxOffset = (int64_t (1) << 31) - 1;

void put16 (uint8_t* p, uint16_t value)
{
    p[0] = (uint8_t) value;
    p[1] = (uint8_t) (value >> 8);
}

void put32 (uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (value >> (8 * i));
}

// The reader takes each byte as the character with that code, so a text is stored one byte
// per character, and only characters up to U+00FF can be stored at all. The last byte of a
// field stays zero.
juce::String putText (uint8_t* field, int fieldSize, const juce::String& text, const char* what)
{
    const auto length = text.length();

    if (length > fieldSize - 1)
        return juce::String (what) + " is " + juce::String (length)
               + " characters long; its header field holds at most " + juce::String (fieldSize - 1);

    int i = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++i)
    {
        const auto c = p.getAndAdvance();

        if (c > 0xFF)
            return juce::String (what) + " has the character U+" + juce::String::toHexString ((int) c).toUpperCase()
                   + ", which its 8-bit header field cannot hold (only U+0000 to U+00FF)";

        field[i] = (uint8_t) c;
    }

    return {};
}
} // namespace

PackResult packFirmware (const PackRequest& request)
{
    PackResult result;
    const auto fail = [&result] (const juce::String& message)
    {
        result.bytes.reset();
        result.error = message;
        return result;
    };

    if (request.headerType < -1 || request.headerType > 255)
        return fail ("header type " + juce::String (request.headerType) + " does not fit in one byte");

    const auto headerSize = request.extended ? fw::extendedHeaderSize : fw::basicHeaderSize;
    const auto notesOffset = (int64_t) headerSize;
    const auto payloadOffset = notesOffset + (int64_t) request.notes.getSize();
    const auto extensionOffset = payloadOffset + (int64_t) request.payload.getSize();
    const auto total = extensionOffset + (request.extended ? fw::extensionBlockSize : 0);

    if (extensionOffset > maxOffset || (int64_t) request.payload.getSize() > maxOffset)
        return fail ("the file would be too large: its offsets must stay below 2 GiB");

    result.bytes.setSize ((size_t) total, true);
    auto* bytes = static_cast<uint8_t*> (result.bytes.getData());

    std::memcpy (bytes, "ORV DFU", 7);
    bytes[7] = (uint8_t) (request.headerType >= 0 ? request.headerType : request.extended ? fw::headerTypeExtended : 0);
    put32 (bytes + 12, (uint32_t) request.versionQuery);
    put16 (bytes + 16, request.vendorId);
    put16 (bytes + 18, request.productId);

    for (const auto& error : { putText (bytes + productField, productFieldSize, request.product, "the product name"),
                               putText (bytes + manufacturerField, manufacturerFieldSize, request.manufacturer,
                                        "the manufacturer name"),
                               putText (bytes + versionField, versionFieldSize, request.version, "the version") })
        if (error.isNotEmpty())
            return fail (error);

    put32 (bytes + 552, (uint32_t) request.notes.getSize());
    put32 (bytes + 556, (uint32_t) notesOffset);
    put32 (bytes + 564, (uint32_t) request.payload.getSize());
    put32 (bytes + 568, (uint32_t) payloadOffset);

    if (request.notes.getSize() > 0)
        std::memcpy (bytes + notesOffset, request.notes.getData(), request.notes.getSize());

    if (request.payload.getSize() > 0)
        std::memcpy (bytes + payloadOffset, request.payload.getData(), request.payload.getSize());

    if (request.extended)
    {
        put32 (bytes + 576, (uint32_t) fw::extensionBlockSize);
        put32 (bytes + 580, (uint32_t) extensionOffset);
        put32 (bytes + extensionOffset, (uint32_t) request.completionDelaySeconds);

        // The format has no checksum of its own; the digest lets the file check notice a
        // payload damaged after packing (a bad download, a flipped bit on a stick).
        if (request.payloadDigest)
            fw::storePayloadDigest (bytes + extensionOffset,
                                    fw::sha256 (request.payload.getData(), request.payload.getSize()));
    }

    return result;
}
} // namespace orv::tools
