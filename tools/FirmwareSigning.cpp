#include "tools/FirmwareSigning.h"

#include "toolkit/SafeFile.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareSignature.h"

namespace orv::tools
{
namespace fw = orv::firmware;

bool loadSecretKey (const juce::File& file, signing::SecretKey& key, juce::String& error)
{
    // A key file is two short lines; anything much larger is not one.
    if (! juce::isRegularFile (file) || file.getSize() > 4096)
    {
        error = file.exists() ? "not a key file" : "not found";
        return false;
    }

    auto text = file.loadFileAsString();
    const bool ok = signing::parseSecretKey (text, key, error);
    // The text held the secret key in base64.
    text = juce::String::repeatedString (" ", text.length());
    return ok;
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

    auto secretText = signing::formatSecretKey (key, "orv-fwtool secret key " + signing::keyIdText (key.id));
    const auto secretUtf8 = secretText.toStdString();
    const auto secretWritten = juce::createFileAtomically (secretKeyFile, secretUtf8.data(), secretUtf8.size());

    if (secretWritten.failed())
        return secretWritten;

    const auto publicUtf8 = signing::formatPublicKey (publicKey).toStdString();
    const auto publicWritten = juce::createFileAtomically (publicKeyFile, publicUtf8.data(), publicUtf8.size());

    // A secret key without its public half would be a key nobody can be given to trust.
    if (publicWritten.failed())
        secretKeyFile.deleteFile();

    return publicWritten;
}

juce::String signFirmwareImage (juce::MemoryBlock& image, const signing::SecretKey& key)
{
    const auto* bytes = static_cast<const uint8_t*> (image.getData());
    const auto size = (int64_t) image.getSize();

    if (size < fw::extendedHeaderSize || fw::headerType (bytes) != fw::headerTypeExtended)
        return "the file has the basic header, which has no extension block to hold a signature"
               " (pack it with --extended)";

    const auto blockAt = (int64_t) fw::extensionOffset (bytes);

    if (fw::extensionLength (bytes) != (uint32_t) fw::extensionBlockSize || blockAt + fw::extensionBlockSize > size)
        return "the file's extension block is not a whole 256-byte block inside the file, so it cannot hold a "
               "signature";

    if (const auto outside = fw::signedRegionsOutside (bytes, size); outside.isNotEmpty())
        return "cannot sign the file: " + outside;

    juce::MemoryInputStream in (image, false);
    fw::SignatureField field;

    if (! fw::signFirmware (in, bytes, key, field))
        return "cannot read the file's signed regions";

    fw::storeSignatureField (static_cast<uint8_t*> (image.getData()) + blockAt, field);
    return {};
}
} // namespace orv::tools
