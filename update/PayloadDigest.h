#pragma once

#include <array>
#include <cstdint>

#include <juce_core/juce_core.h>

#include "update/FirmwareLayout.h"

// The payload digest carried in the extension block. The firmware format has no checksum of
// its own, and the device cannot be read back, so a file damaged after it was made would be
// flashed as it is. The packer writes a tagged SHA-256 of the payload into the extension
// block's otherwise unused bytes (FirmwareLayout.h: extensionField::digestTag and
// payloadDigest); files without the tag are accepted as before.
namespace orv::firmware
{
constexpr char digestTag[extensionField::digestTag.size] = { 'S', 'H', 'A', '2' };

using PayloadDigest = std::array<uint8_t, (size_t) extensionField::payloadDigest.size>;

/** SHA-256 (FIPS 180-4) fed in pieces, so that a payload is hashed without being loaded whole. */
class Sha256
{
public:
    void add (const uint8_t* data, size_t size);
    /** The digest of everything added; the object is spent afterwards. */
    PayloadDigest finish();

private:
    void processBlock (const uint8_t* block);

    uint32_t state[8] = {
        0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19
    };
    uint8_t pending[64] {};
    size_t pendingBytes = 0;
    uint64_t totalBytes = 0;
};

/** True when the extension block carries the digest tag. */
bool hasPayloadDigest (const uint8_t* extensionBlock);

/** The digest stored in the extension block (meaningful only when hasPayloadDigest). */
PayloadDigest storedPayloadDigest (const uint8_t* extensionBlock);

/** Writes the tag and the digest into the extension block. */
void storePayloadDigest (uint8_t* extensionBlock, const PayloadDigest& digest);

/** SHA-256 of `size` bytes of memory. */
PayloadDigest sha256 (const void* data, size_t size);

/** SHA-256 of the payload region (payloadLength bytes at payloadOffset) of a file whose header
    is `header`, read from `file` in fixed-size pieces. False when the region cannot be read
    whole (it lies past the end of the file, or a read fails). */
bool computePayloadDigest (juce::InputStream& file, const uint8_t* header, PayloadDigest& digest);

/** SHA-256 of the bytes a transfer sends: the whole 540-byte blocks from payloadOffset. False
    when they cannot all be read. */
bool computeSentPayloadDigest (juce::InputStream& file, const uint8_t* header, PayloadDigest& digest);

enum class DigestVerdict
{
    absent,  // no tag: an older file, accepted as before
    matches, // the payload is what the packer hashed
    differs  // the payload changed after packing, or cannot be read whole
};

/** Compares the payload of `file` with the digest in `extensionBlock`. */
DigestVerdict checkPayloadDigest (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock);

/** Lower-case hexadecimal text of a digest. */
juce::String digestToHex (const PayloadDigest& digest);
} // namespace orv::firmware
