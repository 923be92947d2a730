#pragma once

#include <cstdint>

// Where everything lies in a firmware file and in the reports that carry it to the device. The
// reader, the transfer thread, the packer, the report of orv-fwtool and the tests' image builder
// all take positions from here, so a field can only ever be in one place.
//
// All numbers are little-endian; texts are 8-bit (one byte a character), zero-padded.
namespace orv::firmware
{
/** A field: its first byte and its length, counted from the start of what holds it. */
struct Field
{
    int offset;
    int size;

    constexpr int end() const { return offset + size; }
};

/** The header at the start of the file. A basic header ends after payloadOffset; an extended
    one (headerType 2) goes on to the extension block's position. */
namespace field
{
constexpr Field magic { 0, 7 };               // "ORV DFU"
constexpr Field headerType { 7, 1 };          // 2: extended
constexpr Field deviceVersionQuery { 12, 4 }; // int32
constexpr Field vendorId { 16, 2 };
constexpr Field productId { 18, 2 };
constexpr Field productName { 20, 256 };
constexpr Field manufacturerName { 276, 256 };
constexpr Field versionText { 532, 20 };
constexpr Field notesLength { 552, 4 };
constexpr Field notesOffset { 556, 4 };
constexpr Field payloadLength { 564, 4 };
constexpr Field payloadOffset { 568, 4 };
constexpr Field extensionLength { 576, 4 }; // extended header only
constexpr Field extensionOffset { 580, 4 }; // extended header only
} // namespace field

/** The extension block an extended header points at. */
namespace extensionField
{
constexpr Field completionDelaySeconds { 0, 4 }; // int32
constexpr Field digestTag { 4, 4 };              // "SHA2" when a payload digest follows
constexpr Field payloadDigest { 8, 32 };         // SHA-256 of the payload region
constexpr Field signatureTag { 40, 4 };          // "EdPH" when a signature follows
constexpr Field signatureKeyId { 44, 8 };        // the signing key's minisign key id
constexpr Field signature { 52, 64 };            // Ed25519ph (FirmwareSignature.h)
constexpr Field signatureField { 40, 76 };       // all three: left out of what is signed
} // namespace extensionField

constexpr uint8_t magicBytes[field::magic.size] = { 'O', 'R', 'V', ' ', 'D', 'F', 'U' };
constexpr int basicHeaderSize = 572;
constexpr int extendedHeaderSize = 956;
constexpr int extensionBlockSize = 256;
constexpr uint8_t headerTypeExtended = 2;

/** The payload is sent in blocks of this size (a partial last block is not sent) ... */
constexpr int blockSize = 540;
/** ... each as nine reports ... */
constexpr int chunksPerBlock = 9;
/** ... of 60 data bytes. */
constexpr int chunkSize = 60;
static_assert (chunksPerBlock * chunkSize == blockSize);

/** One hid_write buffer: the report-ID byte (always 0: the device has no numbered reports),
    then the 64-byte output report. */
constexpr int reportSize = 65;
/** Input reports (the device's answers) have no report-ID byte. */
constexpr int inputReportSize = 64;

/** Byte positions in a hid_write buffer. */
namespace reportByte
{
constexpr int reportId = 0;
constexpr int command = 1;
constexpr int chunkIndex = 2; // firmware reports: 0..8 within the block
constexpr int chunkData = 5;  // firmware reports: the chunk's 60 bytes
} // namespace reportByte
static_assert (reportByte::chunkData + chunkSize == reportSize);

/** Byte positions in an input report. */
namespace answerByte
{
constexpr int versionText = 3; // the answer to a version request: three prefix bytes, the text
} // namespace answerByte

constexpr uint8_t firmwareCommand = 0x01;
constexpr uint8_t versionCommand = 0x56; // 'V'

constexpr uint16_t builtInVendorId = 0x9527;
constexpr uint16_t builtInProductId = 0xC157;
} // namespace orv::firmware
