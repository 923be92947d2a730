#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

// Writing firmware files: the counterpart of the readers in update/FirmwareFile.h, used by
// "orv-fwtool pack" and by tests that need fixtures.
namespace orv::tools
{
struct PackRequest
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    juce::String product;        // 8-bit text fields: characters up to U+00FF only
    juce::String manufacturer;
    juce::String version;
    int32_t versionQuery = 0;
    bool extended = false;       // 956-byte header and a 256-byte extension block
    int headerType = -1;         // the header's type byte; -1: 2 when extended, else 0
    int32_t completionDelaySeconds = 0;   // stored in the extension block (extended only)
    bool payloadDigest = true;   // the payload's tagged SHA-256 in the extension block (extended only)
    juce::MemoryBlock notes;     // stored as given (the app reads UTF-8)
    juce::MemoryBlock payload;
};

struct PackResult
{
    juce::MemoryBlock bytes;
    juce::String error;          // empty on success

    bool ok() const { return error.isEmpty(); }
};

/** Lays out a firmware file: header, notes, payload and, for an extended header, the
    extension block, in this order. Fails (with a message, no bytes) when a text does not
    fit its field or a character cannot be stored in 8-bit text, or when the file would be
    too large for its offsets. */
PackResult packFirmware (const PackRequest& request);
} // namespace orv::tools
