/*
 * Computes and checks digests over a firmware file's payload, reading it from a stream in pieces
 * so it is never loaded whole. A whole-payload Sha256 digest is stored in the extension block next
 * to a tag that marks it present, and checkPayloadDigest reports whether it is absent, matches or
 * differs. Separately, PieceHasher splits a byte stream into pieces of pieceBytes and digests each
 * one with pieceDigest. computeSentPieceDigests feeds it the payload extended to whole blocks. The
 * payload's offset and length come from the header through payloadOffset and payloadLength.
 */
#include "update/PayloadDigest.h"

#include <algorithm>
#include <cstring>

#include "update/FirmwareFile.h"
#include "text/HexText.h"

namespace orv::firmware
{
PieceDigest pieceDigest (const uint8_t* data, size_t size)
{
    return signing::blake2b (data, size);
}

PieceHasher::PieceHasher (int64_t expectedBytes)
{
    // Reserves one digest per started piece: an expected size of two and a half pieces reserves
    // three, and zero or a negative size reserves nothing.
    if (expectedBytes > 0)
        digests.reserve ((size_t) ((expectedBytes + pieceBytes - 1) / pieceBytes));
}

void PieceHasher::add (const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        // Takes only what completes the current piece, so input that crosses a boundary is split:
        // with one byte missing from a piece, a ten-byte call finishes it and starts the next
        // piece with nine.
        const auto take = std::min (size, (size_t) pieceBytes - inCurrent);
        current.add (data, take);
        inCurrent += take;
        data += take;
        size -= take;

        if (inCurrent == (size_t) pieceBytes)
        {
            // Each full piece yields its digest at once, and a new piece begins.
            digests.push_back (current.finish());
            inCurrent = 0;
        }
    }
}

PieceDigests PieceHasher::finish()
{
    // A partial last piece gets its own digest; input that ended on a boundary, or no input at
    // all, adds none.
    if (inCurrent > 0)
        digests.push_back (current.finish());

    return std::move (digests);
}

bool hasPayloadDigest (const uint8_t* extensionBlock)
{
    // The digest counts as present only when the bytes in the tag field equal digestTag exactly.
    return std::memcmp (extensionBlock + extensionField::digestTag.offset, digestTag, sizeof (digestTag)) == 0;
}

PayloadDigest storedPayloadDigest (const uint8_t* extensionBlock)
{
    PayloadDigest digest {};
    std::memcpy (digest.data(), extensionBlock + extensionField::payloadDigest.offset, digest.size());
    return digest;
}

void storePayloadDigest (uint8_t* extensionBlock, const PayloadDigest& digest)
{
    // The tag is written together with the digest, so hasPayloadDigest reports true afterwards.
    std::memcpy (extensionBlock + extensionField::digestTag.offset, digestTag, sizeof (digestTag));
    std::memcpy (extensionBlock + extensionField::payloadDigest.offset, digest.data(), digest.size());
}

namespace
{
/** Reads `length` bytes at `offset` in fixed pieces, handing each to `use`: a payload is
    hashed without being loaded whole. False when the region is not wholly inside the file or
    a read fails. */
template <typename Use> bool readRegion (juce::InputStream& file, juce::int64 offset, juce::int64 length, Use&& use)
{
    const auto total = file.getTotalLength();

    // A region that is not wholly inside the file cannot match what was packed; checking
    // first also keeps a hostile length from being read at all.
    if (total < 0 || offset > total || length > total - offset || ! file.setPosition (offset))
        return false;

    // The buffer is at most one piece long; a zero-length region allocates nothing, the loop never
    // runs and the region counts as read.
    std::vector<uint8_t> piece ((size_t) std::min<juce::int64> (length, pieceBytes));

    for (auto left = length; left > 0;)
    {
        const auto got = file.read (piece.data(), (int) std::min<juce::int64> (left, (juce::int64) piece.size()));

        // A stream that ends early makes the read fail instead of hashing fewer bytes.
        if (got <= 0)
            return false;

        use (piece.data(), (size_t) got);
        left -= got;
    }

    return true;
}
} // namespace

bool computePayloadDigest (juce::InputStream& file, const uint8_t* header, PayloadDigest& digest)
{
    Sha256 hash;

    if (! readRegion (file, (juce::int64) payloadOffset (header), (juce::int64) payloadLength (header),
                      [&] (const uint8_t* data, size_t size) { hash.add (data, size); }))
        return false;

    digest = hash.finish();
    return true;
}

bool computeSentPieceDigests (juce::InputStream& file, const uint8_t* header, PieceDigests& digests)
{
    // The length is wholeBlocks of the payload length times blockSize, so it is always a multiple
    // of blockSize; the file must hold all of it from the payload offset, or the read fails.
    const auto length = (juce::int64) wholeBlocks (payloadLength (header)) * blockSize;
    PieceHasher pieces (length);

    if (! readRegion (file, (juce::int64) payloadOffset (header), length,
                      [&] (const uint8_t* data, size_t size) { pieces.add (data, size); }))
        return false;

    digests = pieces.finish();
    return true;
}

DigestVerdict checkPayloadDigest (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock)
{
    if (! hasPayloadDigest (extensionBlock))
        return DigestVerdict::absent;

    PayloadDigest actual {};

    // A read failure counts as differs, not absent: absent means only that no digest was stored.
    if (! computePayloadDigest (file, header, actual))
        return DigestVerdict::differs;

    return actual == storedPayloadDigest (extensionBlock) ? DigestVerdict::matches : DigestVerdict::differs;
}

juce::String digestToHex (const PayloadDigest& digest)
{
    // Hex digits with no separator between bytes.
    return orv::hexBytes (digest.data(), digest.size(), "");
}
} // namespace orv::firmware
