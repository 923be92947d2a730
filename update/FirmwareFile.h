#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "update/FirmwareLayout.h"
#include "update/PayloadDigest.h"
#include "trust/SignatureTrust.h"

// The firmware file format (FirmwareLayout.h has where each field lies). Everything here is a
// pure function over bytes; the screen and the transfer thread read the file and call these.
namespace orv::firmware
{
/** Release notes beyond this many bytes are neither read nor shown: the header's notes length
    is a file's own claim and could ask for gigabytes. */
constexpr uint32_t maxNotesBytes = 64 * 1024;
/** The longest completion delay honoured. A header can ask for weeks, during which the window
    could not be closed; no device needs more than a few minutes to finish. */
constexpr int32_t maxCompletionDelaySeconds = 10 * 60;

/** The header buffer as the screen keeps it: 956 bytes, zero when no file is accepted. */
struct HeaderBuffer
{
    uint8_t bytes[extendedHeaderSize] {};
};

/** The 256-byte extension block. */
struct ExtensionBlock
{
    uint8_t bytes[extensionBlockSize] {};
};

bool hasMagic (const uint8_t* header);
uint8_t headerType (const uint8_t* header);
int32_t deviceVersionQuery (const uint8_t* header);
uint16_t vendorId (const uint8_t* header);
uint16_t productId (const uint8_t* header);
juce::String productName (const uint8_t* header);      // 8-bit text, one byte per character
juce::String manufacturerName (const uint8_t* header);
juce::String versionText (const uint8_t* header);
uint32_t notesLength (const uint8_t* header);
uint32_t notesOffset (const uint8_t* header);
uint32_t payloadLength (const uint8_t* header);
uint32_t payloadOffset (const uint8_t* header);
uint32_t extensionLength (const uint8_t* header);      // extended header only
uint32_t extensionOffset (const uint8_t* header);      // extended header only
int32_t completionDelaySeconds (const uint8_t* extensionBlock);

/** Number of whole 540-byte blocks that are sent for payloadLength (a partial tail is not). */
uint32_t wholeBlocks (uint32_t payloadLength);

/** True when the payload region that would be sent (whole blocks from payloadOffset) lies
    inside a file of fileSize bytes. */
bool payloadFitsInFile (const uint8_t* header, int64_t fileSize);

/** Why a file is not a firmware file. The file check looks in this order and reports the first
    that applies; the window, orv-flash and orv-fwtool info all report the check's. */
enum class Refusal
{
    none,
    notFound,           // "not found"
    folder,             // "a folder"
    notRegularFile,     // "not a regular file": a named pipe, a device node, a socket
    cannotBeRead,       // "cannot be read"
    tooShort,           // "too short (N bytes; the header alone has 572)"
    noMagic,            // "no magic (...)"
    idZero,             // "vendor id V, product id P (an id 0 names no device)"
    noWholeBlock,       // "no whole block of payload (...)"
    payloadOutsideFile, // "payload outside the file (...)"
    signatureCutShort,  // "signature field cut short (...)"
    signedPartOutside,  // "signed, but its signed notes, N bytes at O, reaches past the end of the file (...)"
    keyNotTrusted,      // "signed by key ID, which is not trusted"
    signatureMismatch,  // "its signature by ... does not match: the file was changed after it was signed"
    damaged,            // "damaged: its payload does not match the SHA-256 digest it was packed with"
    unsignedRequired,   // "not signed, and signatures are required (...)"
    policyUnreadable    // "not signed, and the policy file ... cannot be read ..., so signatures are required"
};

/** Every refusal, in the order the check looks. */
constexpr Refusal refusalsInOrder[] = { Refusal::notFound,
                                        Refusal::folder,
                                        Refusal::notRegularFile,
                                        Refusal::cannotBeRead,
                                        Refusal::tooShort,
                                        Refusal::noMagic,
                                        Refusal::idZero,
                                        Refusal::noWholeBlock,
                                        Refusal::payloadOutsideFile,
                                        Refusal::signatureCutShort,
                                        Refusal::signedPartOutside,
                                        Refusal::keyNotTrusted,
                                        Refusal::signatureMismatch,
                                        Refusal::damaged,
                                        Refusal::unsignedRequired,
                                        Refusal::policyUnreadable };

/** A refusal and its reason, the text the user reads after "not a firmware file: ". */
struct Rejection
{
    Refusal refusal = Refusal::none;
    juce::String reason;

    bool isRejected() const noexcept { return refusal != Refusal::none; }
};

/** A file refused before it could be read at all (missing, a folder, not a regular file,
    unreadable) cannot be examined further. */
bool refusedUnread (Refusal refusal);

/** Why a complete 572-byte header in a file of fileSize bytes does not make a firmware file:
    it must have the magic, name a device (hidapi takes a vendor or product id 0 for "any
    device"), hold at least one whole block of payload (a transfer that sends nothing is no
    update), and the payload that would be sent must lie inside the file. */
Rejection rejectHeader (const uint8_t* header, int64_t fileSize);

/** rejectHeader's reason, empty when the header is accepted. */
juce::String headerRejection (const uint8_t* header, int64_t fileSize);

/** Why a file the stream refuses before opening it is no firmware file: "not found", "a folder"
    or "not a regular file". */
Rejection describeOpenFailure (const juce::File& file);

/** A firmware file opened for reading. Only a regular file is opened, and never with a call
    that can block: a named pipe, a device node or a folder is refused at once (a pipe would
    stop the reader until someone writes to it). The length is taken when it is opened. */
class FirmwareFileStream : public juce::InputStream
{
public:
    explicit FirmwareFileStream (const juce::File& file);
    ~FirmwareFileStream() override;

    /** False when the file is missing, not a regular file or cannot be read. */
    bool openedOk() const noexcept { return fd >= 0; }
    /** Why it was not opened ("not found", "a folder", "not a regular file", "cannot be read"). */
    const juce::String& openFailure() const noexcept { return failure.reason; }
    Refusal openRefusal() const noexcept { return failure.refusal; }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    /** Any position from 0 on; reads beyond the end give nothing. */
    bool setPosition (juce::int64 newPosition) override;

private:
    int fd = -1;   // a C runtime descriptor on every platform (on Windows, over the file handle)
    juce::int64 length = 0, position = 0;
    Rejection failure;

    JUCE_DECLARE_NON_COPYABLE (FirmwareFileStream)
};

/** The notes section for a language code: the text between "[code]" and the first "[/code]"
    after it, or the whole notes when there is no such pair. */
juce::String notesSectionFor (const juce::String& notes, const juce::String& languageCode);

/** Release notes bytes as text: well-formed UTF-8 is decoded, every other byte becomes U+FFFD,
    and a zero byte ends the text. Notes come from arbitrary files. */
juce::String decodeUtf8 (const uint8_t* bytes, size_t size);

/** The text the file information box shows for an accepted file with a magic: first "Signed
    by NAME." or, when `signer` is empty, "Not signed.", then product, version and the notes
    section. */
juce::String fileInformationText (const uint8_t* header, const juce::String& notesSection, const juce::String& signer);

/** The file a path names: relative paths are taken from the working directory, and an empty
    path names no file. */
juce::File fileAtPath (const juce::String& path);

/** What the check found of a file's signature. */
struct SignatureFinding
{
    bool present = false; // the extension block carries the signature tag
    signing::KeyId keyId {};
    bool trusted = false; // a trusted key has this id
    juce::String signer;  // the trusted key's signer name
    bool checked = false; // the signature was compared with the file (a trusted key only)
    bool matches = false;
};

/** What the check read of a file, refused or not, each part once: `orv-fwtool info` reports
    from these, so that every field it shows is of the version the verdict judged. */
struct FileAsRead
{
    int64_t fileSize = -1;   // the length when it was opened; -1: it was not opened
    int headerBytes = 0;     // how many of the first extendedHeaderSize bytes were read
    HeaderBuffer firstBytes; // those bytes as read, zero beyond
    /** Bytes of the file's own extension block read; -1 when it has none to read (not an
        extended header naming a 256-byte block, or no magic). */
    int extensionBytes = -1;
    ExtensionBlock extension; // those bytes, zero beyond
    /** The notes and the payload were read: not for a file refused by its header, a signature
        field cut short, or signed parts outside the file. */
    bool regionsRead = false;
    std::vector<uint8_t> notes; // at most maxNotesBytes, as read
    int64_t payloadBytes = 0;   // payload bytes read
    /** The payload against the digest in its own extension block (absent without one, or
        when the regions were not read). */
    DigestVerdict payloadDigest = DigestVerdict::absent;
};

struct FileCheckResult
{
    bool accepted = false;
    juce::String infoText;
    /** SHA-256 of each piece of exactly the bytes a transfer sends (the whole blocks from
        payloadOffset), as they were read for this check: the transfer sends a piece only when
        it still hashes to this. Meaningful when accepted. */
    PieceDigests sentPieces;
    /** Why the file is not a firmware file (Refusal), for the command-line tools; empty when
        accepted. */
    juce::String rejection;
    Refusal refusal = Refusal::none;
    SignatureFinding signature;
    FileAsRead read;
};

/** The file check run when a file is chosen (and again when the interface language changes).
    Accepted: a regular file with a complete 572-byte header that headerRejection accepts.
    Then `header` holds the file's header (956 bytes for an extended one, zeros after a basic
    one), the extension block is loaded (extended header naming a 256-byte block, zeros beyond
    the file's end) or zeros (any other header), and infoText holds the signature verdict,
    product, version and the notes section for languageCode
    (at most maxNotesBytes of notes are read; notes reaching past the end of the file show the
    bytes present). A file whose own extension block carries a payload digest (PayloadDigest.h)
    is accepted only when its payload matches it. A signed file (FirmwareSignature.h) is
    accepted only when a trusted key signed it and the signature matches; an unsigned one only
    when `trust` does not require signatures. Not accepted: `header` is zeroed, `extension`
    untouched, infoText empty. */
FileCheckResult checkFirmwareFile (const juce::String& path, const juce::String& languageCode, HeaderBuffer& header,
                                   ExtensionBlock& extension, const SignatureTrust& trust);

/** The same check of a file already open (checkFirmwareFile opens it as a FirmwareFileStream,
    which refuses what is not a regular file); each part of it is read once. */
FileCheckResult checkFirmwareStream (juce::InputStream& stream, const juce::String& languageCode, HeaderBuffer& header,
                                     ExtensionBlock& extension, const SignatureTrust& trust);

/** The check under this installation's trust (systemTrust()). */
FileCheckResult checkFirmwareFile (const juce::String& path, const juce::String& languageCode, HeaderBuffer& header,
                                   ExtensionBlock& extension);
} // namespace orv::firmware
