#pragma once

#include <cstdint>
#include <functional>

#include <juce_core/juce_core.h>

#include "update/FirmwareLayout.h"
#include "trust/SigningKeys.h"

// The signature a firmware file carries in its extension block, after the payload digest
// (FirmwareLayout.h: extensionField::signatureTag, signatureKeyId, signature).
//
// Only an extended header's own 256-byte block can hold one: a file with the basic header is
// unsigned. The signature is Ed25519ph (RFC 8032, SHA-512 prehash, empty context) by the key
// the key id names, over this message:
//
//   "ORV firmware signature 1\n"
//   then for each signed region, in this order: its offset and its length in the file (8 bytes
//   each, little-endian), then its bytes
//     the header      956 bytes at 0
//     the notes       notesLength bytes at notesOffset
//     the extension   256 bytes at extensionOffset
//     the payload     payloadLength bytes at payloadOffset (the whole region, tail included)
//
// with every byte of the signature field (76 bytes at extensionOffset + 40), wherever a region
// covers it, taken as zero. So every byte the updater reads, sends or shows is covered, and a
// region may overlap another without opening a gap. Every region must lie inside the file, and
// only the extension block may hold the signature field.
namespace orv::firmware
{
constexpr char signatureTag[extensionField::signatureTag.size] = { 'E', 'd', 'P', 'H' };

/** True when the extension block carries the signature tag. */
bool hasSignatureTag (const uint8_t* extensionBlock);

struct SignatureField
{
    signing::KeyId keyId {};
    signing::SignatureBytes signature {};
};

SignatureField readSignatureField (const uint8_t* extensionBlock);
void storeSignatureField (uint8_t* extensionBlock, const SignatureField& field);

/** Why the signed regions of a file of fileSize bytes with this (extended) header cannot all
    be read ("its notes, N bytes at O, reach past the end of the file (F bytes)") or one of
    them other than the extension block holds bytes of the signature field ("... overlaps the
    signature"); empty when they lie inside the file apart from it. */
juce::String signedRegionsOutside (const uint8_t* header, int64_t fileSize);

enum class SignedRegion
{
    header,
    notes,
    extension,
    payload
};

/** Given each piece of the notes and of the payload as it is read for the signature: the region,
    the piece's offset in the file and its bytes as the file holds them. */
using RegionPiece = std::function<void (SignedRegion region, int64_t offset, const uint8_t* data, size_t size)>;

/** Feeds the signed message into `message`: the header (the first 956 bytes of the file) and
    the extension block from memory, as the caller read them from the file and goes on using
    them; the notes and the payload read from `file` in pieces, each piece also given to `use`
    when it is set, so that what the caller keeps of them is what the signature covered, even
    when the file changes meanwhile. False when a region cannot be read whole (check
    signedRegionsOutside first). */
bool addSignedMessage (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock,
                       signing::PrehashedMessage& message, const RegionPiece& use = {});

/** The signature of a file by a secret key; false when the file's regions cannot be read. */
bool signFirmware (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock,
                   const signing::SecretKey& key, SignatureField& field);

/** True when the field's signature is the key's over the file (addSignedMessage). */
bool signatureMatches (juce::InputStream& file, const uint8_t* header, const uint8_t* extensionBlock,
                       const SignatureField& field, const signing::PublicKeyBytes& key, const RegionPiece& use = {});
} // namespace orv::firmware
