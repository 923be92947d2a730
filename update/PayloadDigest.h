#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "trust/Digest.h"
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

using signing::Sha256;
using signing::sha256;
static_assert (sizeof (PayloadDigest) == sizeof (signing::Digest32));

/** The bytes a transfer sends are judged in pieces of this many whole blocks (65,340 bytes):
    the transfer reads a piece, hashes it and sends it only when it is the piece the check
    hashed, so no byte that differs from the checked file reaches the unit, and a block never
    straddles two pieces. */
constexpr int blocksPerPiece = 121;
constexpr int pieceBytes = blocksPerPiece * blockSize;

/** A piece's digest: BLAKE2b, computed once more for every piece a transfer sends. */
using PieceDigest = signing::Digest32;

/** The digest of each piece of the sent bytes, in order; the last piece may be shorter. 32
    bytes a piece: 16 MiB of payload keeps 8 KiB. */
using PieceDigests = std::vector<PieceDigest>;

/** The digest of one piece held in memory. */
PieceDigest pieceDigest (const uint8_t* data, size_t size);

/** How many pieces `blocks` whole blocks make. */
constexpr uint32_t piecesFor (uint32_t blocks)
{
    return (blocks + (uint32_t) blocksPerPiece - 1) / (uint32_t) blocksPerPiece;
}

/** Hashes a stream of sent bytes fed in any sizes into PieceDigests. */
class PieceHasher
{
public:
    /** `expectedBytes`: how many bytes will be fed, so that the digests are allocated once. */
    explicit PieceHasher (int64_t expectedBytes = 0);
    void add (const uint8_t* data, size_t size);
    /** The digests of every piece, the last one however long it got; spent afterwards. */
    PieceDigests finish();

private:
    signing::Blake2b current;
    size_t inCurrent = 0;
    PieceDigests digests;
};

/** True when the extension block carries the digest tag. */
bool hasPayloadDigest (const uint8_t* extensionBlock);

/** The digest stored in the extension block (meaningful only when hasPayloadDigest). */
PayloadDigest storedPayloadDigest (const uint8_t* extensionBlock);

/** Writes the tag and the digest into the extension block. */
void storePayloadDigest (uint8_t* extensionBlock, const PayloadDigest& digest);

/** SHA-256 of the payload region (payloadLength bytes at payloadOffset) of a file whose header
    is `header`, read from `file` in fixed-size pieces. False when the region cannot be read
    whole (it lies past the end of the file, or a read fails). */
bool computePayloadDigest (juce::InputStream& file, const uint8_t* header, PayloadDigest& digest);

/** The piece digests of the bytes a transfer sends: the whole 540-byte blocks from
    payloadOffset. False when they cannot all be read. */
bool computeSentPieceDigests (juce::InputStream& file, const uint8_t* header, PieceDigests& digests);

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
