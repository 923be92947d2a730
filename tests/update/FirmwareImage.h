#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "update/FirmwareLayout.h"

// Builds firmware files byte by byte for the tests: a basic header (extended with
// extended()), then whatever regions a test appends, written to a temporary file. Unlike the
// packer it writes anything, malformed files included.
namespace orv::test
{
namespace field = orv::firmware::field;

class FirmwareImage
{
public:
    /** The smallest firmware file: the magic, the built-in device ids 9527:c157 and, as its
        payload, one block made of the file's own first 540 bytes (regions may overlap), so that
        a test about other parts of the file needs no payload of its own. */
    FirmwareImage() : bytes ((size_t) orv::firmware::basicHeaderSize, 0)
    {
        std::copy (std::begin (orv::firmware::magicBytes), std::end (orv::firmware::magicBytes), bytes.begin());
        ids (orv::firmware::builtInVendorId, orv::firmware::builtInProductId);
        set (field::payloadLength, (uint32_t) orv::firmware::blockSize).set (field::payloadOffset, 0);
    }

    FirmwareImage& ids (uint16_t vendorId, uint16_t productId)
    {
        return set (field::vendorId, vendorId).set (field::productId, productId);
    }

    FirmwareImage& type (uint8_t headerType) { return set (field::headerType, headerType); }

    FirmwareImage& extended()
    {
        bytes.resize (juce::jmax<size_t> (bytes.size(), (size_t) orv::firmware::extendedHeaderSize), 0);
        return type (orv::firmware::headerTypeExtended);
    }

    /** A number field of the header, little-endian in as many bytes as the field has. */
    FirmwareImage& set (orv::firmware::Field f, uint32_t value)
    {
        for (int i = 0; i < f.size; ++i)
            bytes.at ((size_t) (f.offset + i)) = (uint8_t) (value >> (8 * i));
        return *this;
    }

    FirmwareImage& put8 (size_t offset, uint8_t value)
    {
        bytes.at (offset) = value;
        return *this;
    }

    FirmwareImage& put32 (size_t offset, uint32_t value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes.at (offset + i) = (uint8_t) (value >> (8 * i));
        return *this;
    }

    FirmwareImage& putText (size_t offset, const std::vector<uint8_t>& text)
    {
        std::copy (text.begin(), text.end(), bytes.begin() + (std::ptrdiff_t) offset);
        return *this;
    }

    FirmwareImage& putText (size_t offset, const char* text)
    {
        return putText (offset, std::vector<uint8_t> (text, text + strlen (text)));
    }

    FirmwareImage& product (const char* text) { return putText ((size_t) field::productName.offset, text); }
    FirmwareImage& manufacturer (const char* text) { return putText ((size_t) field::manufacturerName.offset, text); }
    FirmwareImage& version (const char* text) { return putText ((size_t) field::versionText.offset, text); }

    /** Appends bytes and returns the offset they start at. */
    uint32_t append (const std::vector<uint8_t>& region)
    {
        const auto offset = (uint32_t) bytes.size();
        bytes.insert (bytes.end(), region.begin(), region.end());
        return offset;
    }

    uint32_t append (const juce::String& utf8)
    {
        const auto* text = utf8.toRawUTF8();
        return append (std::vector<uint8_t> (text, text + utf8.getNumBytesAsUTF8()));
    }

    FirmwareImage& notes (const juce::String& text)
    {
        const auto length = (uint32_t) text.getNumBytesAsUTF8();
        const auto offset = append (text);
        return set (field::notesLength, length).set (field::notesOffset, offset);
    }

    FirmwareImage& payload (const std::vector<uint8_t>& data, uint32_t declaredLength)
    {
        const auto offset = append (data);
        return set (field::payloadLength, declaredLength).set (field::payloadOffset, offset);
    }

    FirmwareImage& payload (const std::vector<uint8_t>& data) { return payload (data, (uint32_t) data.size()); }

    FirmwareImage& extensionBlock (int32_t completionDelaySeconds)
    {
        std::vector<uint8_t> block ((size_t) orv::firmware::extensionBlockSize, 0x5A);
        const auto delay = orv::firmware::extensionField::completionDelaySeconds;
        for (int i = 0; i < delay.size; ++i)
            block[(size_t) (delay.offset + i)] = (uint8_t) ((uint32_t) completionDelaySeconds >> (8 * i));
        const auto offset = append (block);
        return set (field::extensionLength, (uint32_t) orv::firmware::extensionBlockSize)
            .set (field::extensionOffset, offset);
    }

    FirmwareImage& truncate (size_t size)
    {
        bytes.resize (size);
        return *this;
    }

    std::vector<uint8_t> bytes;
};

/** Distinct bytes that reveal a lost, repeated or shifted chunk. */
inline std::vector<uint8_t> patternedPayload (size_t size)
{
    std::vector<uint8_t> data (size);
    for (size_t i = 0; i < size; ++i)
        data[i] = (uint8_t) ((i * 7 + i / 251) & 0xFF);
    return data;
}

/** Temporary files below TMPDIR, deleted with this object. */
class TempFiles
{
public:
    juce::File write (const std::vector<uint8_t>& data)
    {
        files.push_back (std::make_unique<juce::TemporaryFile> (".bin"));
        const auto file = files.back()->getFile();
        file.replaceWithData (data.data(), data.size());
        return file;
    }

    juce::File write (const FirmwareImage& image) { return write (image.bytes); }

private:
    std::vector<std::unique_ptr<juce::TemporaryFile>> files;
};
} // namespace orv::test
