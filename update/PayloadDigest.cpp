#include "update/PayloadDigest.h"

#include <algorithm>
#include <cstring>

#include "update/FirmwareFile.h"
#include "update/HexText.h"

namespace orv::firmware
{
Sha256::Sha256()
{
    crypto_hash_sha256_init (&state);
}

void Sha256::add (const uint8_t* data, size_t size)
{
    crypto_hash_sha256_update (&state, data, size);
}

PayloadDigest Sha256::finish()
{
    PayloadDigest digest {};
    crypto_hash_sha256_final (&state, digest.data());
    return digest;
}

PieceDigest pieceDigest (const uint8_t* data, size_t size)
{
    PieceDigest digest {};
    crypto_generichash (digest.data(), digest.size(), data, size, nullptr, 0);
    return digest;
}

PieceHasher::PieceHasher (int64_t expectedBytes)
{
    crypto_generichash_init (&current, nullptr, 0, sizeof (PieceDigest));

    if (expectedBytes > 0)
        digests.reserve ((size_t) ((expectedBytes + pieceBytes - 1) / pieceBytes));
}

void PieceHasher::add (const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const auto take = std::min (size, (size_t) pieceBytes - inCurrent);
        crypto_generichash_update (&current, data, take);
        inCurrent += take;
        data += take;
        size -= take;

        if (inCurrent == (size_t) pieceBytes)
        {
            digests.emplace_back();
            crypto_generichash_final (&current, digests.back().data(), digests.back().size());
            crypto_generichash_init (&current, nullptr, 0, sizeof (PieceDigest));
            inCurrent = 0;
        }
    }
}

PieceDigests PieceHasher::finish()
{
    if (inCurrent > 0)
    {
        digests.emplace_back();
        crypto_generichash_final (&current, digests.back().data(), digests.back().size());
    }

    return std::move (digests);
}

bool hasPayloadDigest (const uint8_t* extensionBlock)
{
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
    std::memcpy (extensionBlock + extensionField::digestTag.offset, digestTag, sizeof (digestTag));
    std::memcpy (extensionBlock + extensionField::payloadDigest.offset, digest.data(), digest.size());
}

PayloadDigest sha256 (const void* data, size_t size)
{
    Sha256 hash;
    hash.add (static_cast<const uint8_t*> (data), size);
    return hash.finish();
}

namespace
{
/** SHA-256 of `length` bytes at `offset`, read in fixed pieces: a payload is hashed without
    being loaded whole. False when the region is not wholly inside the file or a read fails. */
bool hashRegion (juce::InputStream& file, juce::int64 offset, juce::int64 length, PayloadDigest& digest)
{
    const auto total = file.getTotalLength();

    // A region that is not wholly inside the file cannot match what was packed; checking
    // first also keeps a hostile length from being read at all.
    if (total < 0 || offset > total || length > total - offset || ! file.setPosition (offset))
        return false;

    Sha256 hash;
    uint8_t piece[16 * 1024];

    for (auto left = length; left > 0;)
    {
        const auto got = file.read (piece, (int) std::min<juce::int64> (left, (juce::int64) sizeof (piece)));

        if (got <= 0)
            return false;

        hash.add (piece, (size_t) got);
        left -= got;
    }

    digest = hash.finish();
    return true;
}
} // namespace

bool computePayloadDigest (juce::InputStream& file, const uint8_t* header, PayloadDigest& digest)
{
    return hashRegion (file, (juce::int64) payloadOffset (header), (juce::int64) payloadLength (header), digest);
}

bool computeSentPieceDigests (juce::InputStream& file, const uint8_t* header, PieceDigests& digests)
{
    const auto offset = (juce::int64) payloadOffset (header);
    const auto length = (juce::int64) wholeBlocks (payloadLength (header)) * blockSize;
    const auto total = file.getTotalLength();

    if (total < 0 || offset > total || length > total - offset || ! file.setPosition (offset))
        return false;

    PieceHasher pieces (length);
    std::vector<uint8_t> piece (pieceBytes);

    for (auto left = length; left > 0;)
    {
        const auto got = file.read (piece.data(), (int) std::min<juce::int64> (left, (juce::int64) piece.size()));

        if (got <= 0)
            return false;

        pieces.add (piece.data(), (size_t) got);
        left -= got;
    }

    digests = pieces.finish();
    return true;
}

DigestVerdict checkPayloadDigest (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock)
{
    if (! hasPayloadDigest (extensionBlock))
        return DigestVerdict::absent;

    PayloadDigest actual {};

    if (! computePayloadDigest (file, header, actual))
        return DigestVerdict::differs;

    return actual == storedPayloadDigest (extensionBlock) ? DigestVerdict::matches : DigestVerdict::differs;
}

juce::String digestToHex (const PayloadDigest& digest)
{
    return orv::hexBytes (digest.data(), digest.size(), "");
}
} // namespace orv::firmware
