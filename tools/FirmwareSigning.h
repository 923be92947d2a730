#pragma once

#include <juce_core/juce_core.h>

#include "trust/SigningKeys.h"

// Signing firmware files and handling key files: what "orv-fwtool keygen", "sign" and
// "pack --sign" do, apart from their options.
namespace orv::tools
{
/** Reads a minisign secret key file (no passphrase); false with the reason. */
bool loadSecretKey (const juce::File& file, signing::SecretKey& key, juce::String& error);

/** Makes a new key pair and writes both files: the secret key whole or not at all, mode 0600,
    never over an existing file; the public key's comment is `signer`. Nothing is written when
    either file exists. */
juce::Result writeNewKeyPair (const juce::File& secretKeyFile, const juce::File& publicKeyFile,
                              const juce::String& signer, signing::PublicKey& publicKey);

/** Signs a whole firmware image in memory, in place; an error (and the image unchanged) when it
    has no extended header with its own 256-byte extension block, or its signed regions do not
    lie inside it. */
juce::String signFirmwareImage (juce::MemoryBlock& image, const signing::SecretKey& key);

struct SigningOutcome
{
    enum Kind
    {
        signedInPlace,
        cannotRead,  // the file, or a piece of it
        notSignable, // no room for a signature, a region outside the file, or changed meanwhile
        cannotWrite  // the new content could not take the file's place; the file is as it was
    };

    Kind kind;
    juce::String reason;
};

/** Signs a firmware file in place without holding it in memory: the signature is made from one
    reading of the file, a copy carrying it is written beside it, checked against the signature,
    and then takes the file's name (juce::replaceFileAtomically). The file is unchanged unless
    the outcome is signedInPlace. */
SigningOutcome signFirmwareFile (const juce::File& file, const signing::SecretKey& key);
} // namespace orv::tools
