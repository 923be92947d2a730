#include "tools/FirmwareSigning.h"

#include "toolkit/SafeFile.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareSignature.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv::tools
{
namespace fw = orv::firmware;

bool loadSecretKey (const juce::File& file, signing::SecretKey& key, juce::String& error)
{
    // A key file is two short lines; anything much larger is not one. Its bytes are read
    // straight into guarded memory, never into a juce::String, which could not be wiped.
    constexpr size_t largest = 4096;

    if (! juce::isRegularFile (file) || file.getSize() > (juce::int64) largest)
    {
        error = file.exists() ? "not a key file" : "not found";
        return false;
    }

    juce::FileInputStream in (file);
    auto text = signing::SecretBytes (largest + 1);
    const auto got = in.openedOk() ? in.read (text.data(), (int) text.size()) : -1;

    // juce::String takes its bytes for UTF-8 and reads past the end of anything else.
    if (got < 0 || (size_t) got > largest ||
        ! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (text.data()), got))
    {
        error = "not a key file";
        return false;
    }

    text.shrink ((size_t) got);
    return signing::parseSecretKey (text, key, error);
}

juce::Result writeNewKeyPair (const juce::File& secretKeyFile, const juce::File& publicKeyFile,
                              const juce::String& signer, signing::PublicKey& publicKey)
{
    for (const auto& file : { secretKeyFile, publicKeyFile })
        if (file.exists())
            return juce::Result::fail ("cannot write " + file.getFullPathName() + ": it exists and is not overwritten");

    signing::SecretKey key;
    signing::generateSigningKey (key);
    publicKey = signing::publicHalf (key, signer);

    const auto secretText = signing::formatSecretKey (key, "orv-fwtool secret key " + signing::keyIdText (key.id));
    const auto secretWritten = juce::createFileAtomically (secretKeyFile, secretText.data(), secretText.size());

    if (secretWritten.failed())
        return secretWritten;

    const auto publicUtf8 = signing::formatPublicKey (publicKey).toStdString();
    const auto publicWritten = juce::createFileAtomically (publicKeyFile, publicUtf8.data(), publicUtf8.size());

    // A secret key without its public half would be a key nobody can be given to trust.
    if (publicWritten.failed())
        secretKeyFile.deleteFile();

    return publicWritten;
}

namespace
{
constexpr int pieceSize = 64 * 1024;

// Why a file of `size` bytes whose first `headerBytes` bytes are `header` cannot be signed, or
// nothing: the signature needs the file's own whole extension block, and every signed region
// inside the file.
juce::String signingProblem (const uint8_t* header, int64_t headerBytes, int64_t size)
{
    if (headerBytes < fw::extendedHeaderSize || fw::headerType (header) != fw::headerTypeExtended)
        return "the file has the basic header, which has no extension block to hold a signature"
               " (pack it with --extended)";

    const auto blockAt = (int64_t) fw::extensionOffset (header);

    if (fw::extensionLength (header) != (uint32_t) fw::extensionBlockSize || blockAt + fw::extensionBlockSize > size)
        return "the file's extension block is not a whole 256-byte block inside the file, so it cannot hold a "
               "signature";

    if (const auto outside = fw::signedRegionsOutside (header, size); outside.isNotEmpty())
        return "cannot sign the file: " + outside;

    return {};
}
} // namespace

juce::String signFirmwareImage (juce::MemoryBlock& image, const signing::SecretKey& key)
{
    const auto* bytes = static_cast<const uint8_t*> (image.getData());
    const auto size = (int64_t) image.getSize();

    if (const auto problem = signingProblem (bytes, size, size); problem.isNotEmpty())
        return problem;

    juce::MemoryInputStream in (image, false);
    fw::SignatureField field;

    if (! fw::signFirmware (in, bytes, bytes + fw::extensionOffset (bytes), key, field))
        return "cannot read the file's signed regions";

    fw::storeSignatureField (static_cast<uint8_t*> (image.getData()) + fw::extensionOffset (bytes), field);
    return {};
}

SigningOutcome signFirmwareFile (const juce::File& file, const signing::SecretKey& key)
{
    fw::FirmwareFileStream in (file);

    if (! in.openedOk())
        return { SigningOutcome::cannotRead, in.openFailure() };

    fw::HeaderBuffer header;
    const auto size = in.getTotalLength();
    const auto headerBytes = in.read (header.bytes, fw::extendedHeaderSize);

    if (const auto problem = signingProblem (header.bytes, headerBytes, size); problem.isNotEmpty())
        return { SigningOutcome::notSignable, problem };

    fw::SignatureField field;
    uint8_t block[fw::extensionBlockSize];

    if (! in.setPosition (fw::extensionOffset (header.bytes)) ||
        in.read (block, sizeof (block)) != (int) sizeof (block) ||
        ! fw::signFirmware (in, header.bytes, block, key, field))
        return { SigningOutcome::cannotRead, "cannot be read" };

    // The copy carries the new signature field in place of the old bytes; everything else is
    // copied as it is, a piece at a time.
    uint8_t signedBlock[fw::extensionBlockSize] {};
    fw::storeSignatureField (signedBlock, field);
    const auto fieldAt = (int64_t) fw::extensionOffset (header.bytes) + fw::extensionField::signatureField.offset;
    const auto fieldEnd = fieldAt + fw::extensionField::signatureField.size;
    bool readFailed = false;

    const auto copy = [&] (const juce::WritePiece& write) -> juce::String
    {
        std::vector<uint8_t> piece ((size_t) pieceSize);

        if (! in.setPosition (0))
            return (readFailed = true, "cannot be read");

        for (int64_t done = 0; done < size;)
        {
            const auto wanted = (int) std::min<int64_t> (pieceSize, size - done);

            if (in.read (piece.data(), wanted) != wanted)
                return (readFailed = true, "cannot be read");

            const auto from = std::max (done, fieldAt), to = std::min (done + wanted, fieldEnd);

            if (from < to)
                std::memcpy (piece.data() + (from - done),
                             signedBlock + fw::extensionField::signatureField.offset + (from - fieldAt),
                             (size_t) (to - from));

            if (! write (piece.data(), (size_t) wanted))
                return "not written";

            done += wanted;
        }

        return {};
    };

    // The signature was made from one reading and the copy from another: a file changed in
    // between must not come out signed with a signature that does not match it.
    const auto publicKey = signing::publicHalf (key, {});
    bool changedMeanwhile = false;
    const auto confirm = [&] (const juce::File& written) -> juce::String
    {
        fw::FirmwareFileStream copied (written);
        fw::HeaderBuffer copiedHeader;
        uint8_t copiedBlock[fw::extensionBlockSize];

        if (copied.openedOk() && copied.read (copiedHeader.bytes, fw::extendedHeaderSize) == fw::extendedHeaderSize &&
            copied.setPosition (fw::extensionOffset (copiedHeader.bytes)) &&
            copied.read (copiedBlock, sizeof (copiedBlock)) == (int) sizeof (copiedBlock) &&
            fw::signatureMatches (copied, copiedHeader.bytes, copiedBlock, field, publicKey.key))
            return {};

        changedMeanwhile = true;
        return "the file changed while it was being signed; it is left as it was";
    };

    const auto written = juce::replaceFileAtomically (file, juce::PieceSource { copy, confirm });

    if (written.wasOk())
        return { SigningOutcome::signedInPlace, {} };

    if (readFailed)
        return { SigningOutcome::cannotRead, "cannot be read" };

    return { changedMeanwhile ? SigningOutcome::notSignable : SigningOutcome::cannotWrite, written.getErrorMessage() };
}
} // namespace orv::tools
