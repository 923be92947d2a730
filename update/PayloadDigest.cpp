#include "update/PayloadDigest.h"

#include <algorithm>
#include <cstring>

#include "update/FirmwareFile.h"
#include "update/HexText.h"

namespace orv::firmware
{
namespace
{
uint32_t rotr (uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}
} // namespace

void Sha256::add (const uint8_t* data, size_t size)
{
    totalBytes += size;

    while (size > 0)
    {
        const auto take = std::min (size, sizeof (pending) - pendingBytes);
        std::memcpy (pending + pendingBytes, data, take);
        pendingBytes += take;
        data += take;
        size -= take;

        if (pendingBytes == sizeof (pending))
        {
            processBlock (pending);
            pendingBytes = 0;
        }
    }
}

PayloadDigest Sha256::finish()
{
    const uint64_t bits = (uint64_t) totalBytes * 8;
    const uint8_t one = 0x80, zero = 0;
    add (&one, 1);

    while (pendingBytes != 56)
        add (&zero, 1);

    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = (uint8_t) (bits >> (56 - 8 * i));
    add (length, 8);

    PayloadDigest digest {};
    for (size_t i = 0; i < 8; ++i)
        for (size_t b = 0; b < 4; ++b)
            digest[i * 4 + b] = (uint8_t) (state[i] >> (24 - 8 * b));

    return digest;
}

void Sha256::processBlock (const uint8_t* block)
{
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = ((uint32_t) block[4 * i] << 24) | ((uint32_t) block[4 * i + 1] << 16) |
               ((uint32_t) block[4 * i + 2] << 8) | (uint32_t) block[4 * i + 3];

    for (int i = 16; i < 64; ++i)
    {
        const auto s0 = rotr (w[i - 15], 7) ^ rotr (w[i - 15], 18) ^ (w[i - 15] >> 3);
        const auto s1 = rotr (w[i - 2], 17) ^ rotr (w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    auto a = state[0], b = state[1], c = state[2], d = state[3];
    auto e = state[4], f = state[5], g = state[6], h = state[7];

    for (int i = 0; i < 64; ++i)
    {
        const auto t1 = h + (rotr (e, 6) ^ rotr (e, 11) ^ rotr (e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
        const auto t2 = (rotr (a, 2) ^ rotr (a, 13) ^ rotr (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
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

bool computeSentPayloadDigest (juce::InputStream& file, const uint8_t* header, PayloadDigest& digest)
{
    return hashRegion (file, (juce::int64) payloadOffset (header),
                       (juce::int64) wholeBlocks (payloadLength (header)) * blockSize, digest);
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
