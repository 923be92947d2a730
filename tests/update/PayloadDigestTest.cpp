/*
 * Tests the payload digest on file images built in memory as plain byte vectors and read through a
 * memory stream: SHA-256 known answers, a digest that covers only the header's payload region, a
 * digest stored in an extension block and compared into a matches, differs or absent verdict, and
 * refusal of a region that reaches past the file.
 */
#include <gtest/gtest.h>

#include <vector>

#include "update/FirmwareFile.h"
#include "update/PayloadDigest.h"

namespace fw = orv::firmware;

namespace
{
// Writes little-endian into as many bytes as the field spans, without a bounds check, so the field
// must lie inside the vector.
void put32 (std::vector<uint8_t>& bytes, fw::Field field, uint32_t value)
{
    for (int i = 0; i < field.size; ++i)
        bytes[(size_t) (field.offset + i)] = (uint8_t) (value >> (8 * i));
}

// A file image: a basic header whose payload region is `length` bytes at `offset`.
std::vector<uint8_t> imageWithPayload (uint32_t offset, uint32_t length, size_t fileSize)
{
    std::vector<uint8_t> bytes (fileSize, 0);
    put32 (bytes, fw::field::payloadLength, length);
    put32 (bytes, fw::field::payloadOffset, offset);

    // Bytes after the basic header get a varied pattern so that a shifted or shortened region
    // changes the digest; the header stays zero apart from the two payload fields.
    for (auto i = (size_t) fw::basicHeaderSize; i < fileSize; ++i)
        bytes[i] = (uint8_t) (i * 7 + 3);

    return bytes;
}

fw::DigestVerdict verdictFor (const std::vector<uint8_t>& file, const fw::ExtensionBlock& extension)
{
    // The stream does not copy the data, so the vector must outlive it.
    juce::MemoryInputStream stream (file.data(), file.size(), false);
    return fw::checkPayloadDigest (stream, file.data(), extension.bytes);
}
} // namespace

TEST (PayloadDigest, Sha256KnownAnswers)
{
    // FIPS 180-2 examples: a short text and the empty input.
    EXPECT_EQ (fw::digestToHex (fw::sha256 ("abc", 3)),
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ (fw::digestToHex (fw::sha256 ("", 0)),
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST (PayloadDigest, VerdictTable)
{
    // Payload at bytes 600 to 1679, then 20 more bytes: a 1700-byte file.
    const auto file = imageWithPayload (600, 1080, 600 + 1080 + 20);

    fw::PayloadDigest digest {};
    {
        juce::MemoryInputStream stream (file.data(), file.size(), false);
        ASSERT_TRUE (fw::computePayloadDigest (stream, file.data(), digest));
    }
    // The digest covers exactly the payload region, not the bytes around it.
    EXPECT_EQ (digest, fw::sha256 (file.data() + 600, 1080));

    fw::ExtensionBlock tagged;
    fw::storePayloadDigest (tagged.bytes, digest);
    EXPECT_TRUE (fw::hasPayloadDigest (tagged.bytes));
    EXPECT_EQ (fw::storedPayloadDigest (tagged.bytes), digest);

    auto flippedPayload = file;
    flippedPayload[600 + 700] ^= 0x01;

    auto flippedOutside = file;
    flippedOutside[600 + 1080 + 5] ^= 0xFF;

    auto cutShort = file;
    // 1679 bytes: the declared region ends one byte past the file.
    cutShort.resize (600 + 1079);

    auto wrongDigest = tagged;
    // Flips one bit in the last byte of the stored 32-byte digest.
    wrongDigest.bytes[fw::extensionField::payloadDigest.offset + 31] ^= 0x80;

    const fw::ExtensionBlock untagged;

    struct Case
    {
        const char* what;
        const std::vector<uint8_t>& file;
        const fw::ExtensionBlock& extension;
        fw::DigestVerdict expected;
    };

    const Case cases[] = {
        { "packed file", file, tagged, fw::DigestVerdict::matches },
        { "one payload bit flipped", flippedPayload, tagged, fw::DigestVerdict::differs },
        { "a byte after the payload changed", flippedOutside, tagged, fw::DigestVerdict::matches },
        { "payload one byte short", cutShort, tagged, fw::DigestVerdict::differs },
        { "stored digest altered", file, wrongDigest, fw::DigestVerdict::differs },
        { "no tag (older file)", flippedPayload, untagged, fw::DigestVerdict::absent },
    };

    for (const auto& c : cases)
        EXPECT_EQ (verdictFor (c.file, c.extension), c.expected) << c.what;
}

TEST (PayloadDigest, RegionOutsideTheFileIsNotRead)
{
    // A hostile length must not be read at all: the region is checked against the file first.
    auto file = imageWithPayload (600, 0xFFFFFFF0u, 2000);
    juce::MemoryInputStream stream (file.data(), file.size(), false);
    fw::PayloadDigest digest {};
    EXPECT_FALSE (fw::computePayloadDigest (stream, file.data(), digest));

    // A small length at an offset far past the end.
    put32 (file, fw::field::payloadOffset, 0x7FFFFFFF);
    put32 (file, fw::field::payloadLength, 10);
    juce::MemoryInputStream again (file.data(), file.size(), false);
    EXPECT_FALSE (fw::computePayloadDigest (again, file.data(), digest));
}
