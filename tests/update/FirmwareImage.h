#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

// Builds firmware files byte by byte for the tests: a 572-byte header (956 with
// extended()), then whatever regions a test appends, written to a temporary file.
namespace orv::test
{
class FirmwareImage
{
public:
    /** The smallest firmware file: the magic, the built-in device ids 9527:c157 and, as its
        payload, one block made of the file's own first 540 bytes (regions may overlap), so that
        a test about other parts of the file needs no payload of its own. */
    FirmwareImage() : bytes (572, 0)
    {
        const char magic[] = "ORV DFU";
        std::copy (magic, magic + 7, bytes.begin());
        ids (0x9527, 0xC157);
        put32 (564, 540).put32 (568, 0);
    }

    FirmwareImage& ids (uint16_t vendorId, uint16_t productId)
    {
        bytes.at (16) = (uint8_t) vendorId;
        bytes.at (17) = (uint8_t) (vendorId >> 8);
        bytes.at (18) = (uint8_t) productId;
        bytes.at (19) = (uint8_t) (productId >> 8);
        return *this;
    }

    FirmwareImage& type (uint8_t headerType)
    {
        bytes[7] = headerType;
        return *this;
    }

    FirmwareImage& extended()
    {
        bytes.resize (juce::jmax<size_t> (bytes.size(), 956), 0);
        return type (2);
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

    FirmwareImage& product (const char* text) { return putText (20, text); }
    FirmwareImage& version (const char* text) { return putText (532, text); }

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
        return put32 (552, length).put32 (556, offset);
    }

    FirmwareImage& payload (const std::vector<uint8_t>& data, uint32_t declaredLength)
    {
        const auto offset = append (data);
        return put32 (564, declaredLength).put32 (568, offset);
    }

    FirmwareImage& payload (const std::vector<uint8_t>& data)
    {
        return payload (data, (uint32_t) data.size());
    }

    FirmwareImage& extensionBlock (int32_t completionDelaySeconds)
    {
        std::vector<uint8_t> block (256, 0x5A);
        for (size_t i = 0; i < 4; ++i)
            block[i] = (uint8_t) ((uint32_t) completionDelaySeconds >> (8 * i));
        const auto offset = append (block);
        return put32 (576, 256).put32 (580, offset);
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
